// Where the program's files live. A packaged build is the installed folder form
// (the executable with `_internal/` beside it); any other run is a development run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zemrix::paths {

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> env(const char* name);

// The value of an environment variable, or nothing when it is unset or empty.
std::optional<std::string> env_nonempty(const char* name);

// The user's home directory ($HOME, else the password database).
std::filesystem::path home_dir();

std::filesystem::path executable_path();
std::filesystem::path executable_dir();

// True when `_internal` lies beside the executable.
bool packaged_build();

// Folder of viewer.html, the scripts and brand/: `_internal` beside the executable in
// a packaged build, the repository's web/ folder in a development run.
std::filesystem::path support_dir();

// The program's own folder: the executable's folder (in a development run, the build
// directory, so that nothing is ever written into the source tree).
std::filesystem::path program_dir();

// Per-user data directory: `ZemrixRemote` under $LOCALAPPDATA, or under the home
// directory when that variable is unset or empty. Not created here.
std::filesystem::path data_dir();

}  // namespace zemrix::paths
