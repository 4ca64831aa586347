// Facts of a running POSIX system (Linux, macOS, other Unix) for the preflight rules.
#include "preflight/preflight.h"

#include "common/paths.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <memory>

namespace zemrix::preflight {

namespace {

// Search path used when PATH is unset, as the shell would.
constexpr std::string_view DEFAULT_SEARCH_PATH = "/bin:/usr/bin";

// unique_ptr calls the deleter only for a non-null handle, so a failed dlopen is never passed to
// dlclose.
struct LibraryCloser {
  void operator()(void* handle) const { dlclose(handle); }
};

bool input_library_loadable() {
  // Loaded only to learn whether it can be; RTLD_LOCAL keeps its symbols out of the global scope
  // and the handle is closed on return.
  std::unique_ptr<void, LibraryCloser> handle(dlopen("libXtst.so.6", RTLD_LAZY | RTLD_LOCAL));
  return handle != nullptr;
}

std::string platform_name() {
  utsname names{};
  // "unknown" maps to Platform::Other in platform_from_name.
  if (uname(&names) != 0) return "unknown";
  std::string name = names.sysname;
  // Lowercases ASCII only, so "Linux" becomes "linux" and "Darwin" becomes "darwin", the names
  // platform_from_name expects.
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

// An empty search path finds nothing; an empty entry means the current directory, so ":/bin"
// checks "./xdotool" first.
bool found_on_path(std::string_view program, std::string_view search_path) {
  if (search_path.empty()) return false;
  for (;;) {
    const size_t colon = search_path.find(':');
    std::string dir(search_path.substr(0, colon));
    if (dir.empty()) dir = ".";
    if (is_executable_file(dir + "/" + std::string(program))) return true;
    if (colon == std::string_view::npos) return false;
    search_path.remove_prefix(colon + 1);
  }
}

Environment current_environment() {
  Environment env;
  env.platform_name = platform_name();
  env.xdg_session_type = paths::env("XDG_SESSION_TYPE");
  env.wayland_display = paths::env("WAYLAND_DISPLAY");
  env.display = paths::env("DISPLAY");
  env.input_library_loadable = input_library_loadable();
  const auto search_path = paths::env("PATH");
  // An unset PATH uses the default; a set but empty PATH finds nothing.
  env.xdotool_on_path = found_on_path("xdotool", search_path ? *search_path : DEFAULT_SEARCH_PATH);
  return env;
}

}  // namespace zemrix::preflight
