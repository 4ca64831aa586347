// Environment preflight: says at start what will not work on this system (no picture,
// no mouse) and what to do about it. It only warns; nothing here stops the agent.
//
// A warning is one or more lines joined by '\n'; every line after the first begins with
// five spaces. The rules are pure functions of the facts in `Environment`, so they can be
// checked for any system; check() gathers the facts of the running one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemrix::preflight {

enum class Platform { Linux, MacOS, Windows, Other };

// Facts about the running system that the rules look at.
struct Environment {
  std::string platform_name;                    // named in the other-system warning
  std::optional<std::string> xdg_session_type;  // the variables as set, or nothing
  std::optional<std::string> wayland_display;
  std::optional<std::string> display;
  bool input_library_loadable = true;           // libXtst.so.6 could be loaded
  bool xdotool_on_path = true;
  std::optional<bool> running_as_admin;         // Windows; nothing when the check failed
};

// Linux for any name beginning with "linux", MacOS for "darwin", Windows for "win32" or
// "windows", Other for the rest.
Platform platform_from_name(std::string_view name);

// The ordered warnings for `platform` with the facts `env`; empty when all is well.
std::vector<std::string> warnings_for(Platform platform, const Environment& env);

// True when `program` is an executable regular file in a folder of `search_path` (the
// value of PATH; an empty entry means the current folder, an empty value no folder).
bool found_on_path(std::string_view program, std::string_view search_path);

// The facts of the running system and its platform (the lower-cased uname system name).
Environment current_environment();

// The warnings for the running system; every call checks afresh.
std::vector<std::string> check();

// Prints `warnings` as the environment report: nothing when there are none, otherwise an
// empty line, "  Provjera sistema:" and each warning behind "   !  ". Returns their count.
int report(const std::vector<std::string>& warnings);

// report(check()): called once at start, right after the banner.
int report();

}  // namespace zemrix::preflight
