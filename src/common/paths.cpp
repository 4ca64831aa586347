#include "common/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace zemrix::paths {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_nonempty(const char* name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::filesystem::path home_dir() {
  if (auto home = env_nonempty("HOME")) return *home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::filesystem::path executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

std::filesystem::path executable_dir() { return executable_path().parent_path(); }

bool packaged_build() {
  std::error_code ec;
  return std::filesystem::is_directory(executable_dir() / "_internal", ec);
}

std::filesystem::path support_dir() {
  if (packaged_build()) return executable_dir() / "_internal";
  return ZEMRIX_WEB_DIR;
}

std::filesystem::path program_dir() { return executable_dir(); }

std::filesystem::path data_dir() {
  auto base = env_nonempty("LOCALAPPDATA");
  return (base ? std::filesystem::path(*base) : home_dir()) / "ZemrixRemote";
}

}  // namespace zemrix::paths
