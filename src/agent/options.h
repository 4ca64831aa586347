// The command line and zemrix.cfg.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zemrix::agent {

struct Options {
  std::uint16_t port = 7443;
  std::optional<std::string> bind;
  bool view_only = false;
  bool allow_multi = false;
  bool lan = false;
  bool tls = false;
  std::optional<std::string> cert_file;
  std::optional<std::string> key_file;
  bool no_ui = false;
  bool auto_approve = false;
  std::optional<std::string> set_password;
  std::string directory;
  bool no_directory = false;
  bool viewer = false;
  bool window = false;
  bool no_update = false;
};

// What parsing ended in: options to run with, or an exit status with the text to print
// (help on standard output and status 0; usage and error on standard error and status 2).
struct ParseExit {
  int status;
  std::string text;
};
using ParseResult = std::variant<Options, ParseExit>;

// Parses the arguments (without the program name). `program` names the program in
// the usage text. The default of --directory is worked out on every call.
ParseResult parse_command_line(const std::vector<std::string>& args, std::string_view program);

// The directory server URL from the first accepted line of `text` in zemrix.cfg form,
// trailing slashes removed.
std::optional<std::string> server_from_config_text(std::string_view text);

// The places searched for zemrix.cfg: beside the executable and in the settings
// directory in a packaged build; the program's own folder in a development run.
std::vector<std::filesystem::path> config_places();

// The directory URL from the first zemrix.cfg (in search order) with an accepted line.
std::optional<std::string> _server_iz_konfiga();

// ZEMRIX_DIRECTORY (when not empty), else zemrix.cfg, else the built-in URL.
std::string default_directory_url();

}  // namespace zemrix::agent
