// The inbox folder.
#include "transfer/platform.h"
#include "transfer/transfer.h"

#include "identity/identity.h"

#include <system_error>

namespace zemrix::transfer {

namespace fs = std::filesystem;

namespace {

// Creates `folder` with its parents when missing; the error when it is not a usable folder.
std::error_code make_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return error;
  if (!fs::is_directory(folder, error))
    return error ? error : std::make_error_code(std::errc::not_a_directory);
  return {};
}

// The chosen download folder, created when missing, or nothing when none is set or it
// cannot be used.
std::optional<fs::path> chosen_folder() {
  try {
    const std::string chosen = identity::download_dir();
    if (chosen.empty()) return std::nullopt;
    if (make_folder(chosen)) return std::nullopt;
    return fs::path(chosen);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

fs::path inbox() {
  if (auto chosen = chosen_folder()) return *chosen;
  const fs::path folder = console_user_home() / "Downloads" / "Zemrix";
  if (const std::error_code error = make_folder(folder))
    throw TransferError("Folder za prijem fajlova se ne moze napraviti: " + folder.string() + ": " +
                        error.message());
  return folder;
}

}  // namespace zemrix::transfer
