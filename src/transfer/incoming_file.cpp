// One file being received.
#include "transfer/transfer.h"

#include "common/text.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zemrix::transfer {

namespace fs = std::filesystem;

namespace {

// How often creation is tried again when another process takes the chosen path first.
constexpr int CREATE_ATTEMPTS = 5;

std::string too_large_text() {
  return "Fajl je veci od dozvoljenih " + std::to_string(MAX_SIZE / 1024 / 1024) + " MB";
}

struct CreatedFile {
  fs::path path;
  int fd;
};

// Creates a new file for `name` in `folder` and opens it for writing. O_EXCL never opens
// an existing entry, and with O_NOFOLLOW a link placed at the path is not followed.
CreatedFile create_new_file(const fs::path& folder, const std::string& name) {
  int error = 0;
  fs::path path;
  for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
    path = unique_path(folder, name);
    int fd;
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return {path, fd};
    error = errno;
    if (error != EEXIST) break;
  }
  throw TransferError("Fajl se ne moze napraviti: " + path.string() + ": " + std::strerror(error));
}

void remove_quietly(const fs::path& path) noexcept {
  if (!path.empty()) ::unlink(path.c_str());
}


}  // namespace

struct IncomingFile::Digest {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), EVP_MD_CTX_free};

  Digest() {
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
      throw std::runtime_error("SHA-256 nije dostupan");
  }
  void add(std::string_view bytes) {
    if (EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1)
      throw std::runtime_error("SHA-256 racunanje nije uspjelo");
  }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1)
      throw std::runtime_error("SHA-256 racunanje nije uspjelo");
    return lower_hex(digest, size);
  }
};

IncomingFile::IncomingFile(std::string_view name, std::int64_t size, std::optional<std::string> sha256)
    : expected_(size) {
  if (size > MAX_SIZE) throw TransferError(too_large_text());
  if (sha256 && !sha256->empty()) expected_sha_ = std::move(sha256);
  digest_ = std::make_unique<Digest>();
  CreatedFile file = create_new_file(inbox(), safe_name(name));
  path_ = std::move(file.path);
  fd_ = file.fd;
  open_ = true;
}

IncomingFile::~IncomingFile() { abort(); }

std::optional<std::string> IncomingFile::write(std::string_view bytes) {
  if (!open_) throw std::logic_error("fajl vise nije otvoren za upis");
  if (static_cast<std::int64_t>(bytes.size()) > expected_ - received_)
    return "Stiglo je vise bajtova nego sto je najavljeno";
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd_, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "Upis u fajl " + path_.string() + " nije uspio");
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  digest_->add(bytes);
  received_ += static_cast<std::int64_t>(bytes.size());
  return std::nullopt;
}

std::optional<std::string> IncomingFile::finish() {
  if (!open_) throw std::logic_error("fajl je vec zatvoren");
  open_ = false;
  const int fd = fd_;
  fd_ = -1;
  // Any close result leaves the descriptor released (POSIX.1-2008 on Linux); a failure
  // here means written data may be lost.
  if (::close(fd) != 0 && errno != EINTR) {
    const int error = errno;
    remove_quietly(path_);
    throw std::system_error(error, std::generic_category(), "Upis u fajl " + path_.string() + " nije uspio");
  }
  std::optional<std::string> problem;
  try {
    problem = check();
  } catch (...) {
    remove_quietly(path_);
    throw;
  }
  if (problem) remove_quietly(path_);
  return problem;
}

std::optional<std::string> IncomingFile::check() {
  if (received_ != expected_)
    return "Prekinut prenos: " + std::to_string(received_) + " od " + std::to_string(expected_) + " bajtova";
  // Compared as text, exactly: a digest announced in upper case does not match.
  if (expected_sha_ && digest_->hex() != *expected_sha_) return "Kontrolna suma se ne poklapa - fajl je ostecen";
  return std::nullopt;
}

void IncomingFile::abort() noexcept {
  if (!open_) return;
  open_ = false;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  remove_quietly(path_);
}

}  // namespace zemrix::transfer
