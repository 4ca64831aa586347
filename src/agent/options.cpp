/*
 * Turns the agent's argument list into an Options value and works out where the directory server
 * lives. parse_command_line first fills options.directory from default_directory_url, which tries
 * the ZEMRIX_DIRECTORY environment variable, then each zemrix.cfg in config_places order, then the
 * built-in URL; a --directory argument then overwrites that default. Boolean switches come from
 * the kFlags table, each bound to an Options member through a pointer-to-member, so one loop
 * registers them all. Help requests and parse errors come back as a ParseExit value instead of
 * being printed or thrown.
 */
#include "agent/options.h"

#include "agent/constants.h"
#include "common/paths.h"
#include "common/text.h"
#include "identity/identity.h"

#include <CLI/CLI.hpp>

#include <fstream>
#include <sstream>

namespace zemrix::agent {

namespace {

// One boolean switch: its spelling, the Options member it sets through a pointer-to-member, and
// its help text.
struct Flag {
  const char* name;
  bool Options::*field;
  const char* help;
};

// Each row becomes a CLI11 flag in parse_command_line; usage_line spells the switches out by hand,
// so a new row also needs an entry there.
const Flag kFlags[] = {
    {"--view-only", &Options::view_only, "Zabrani kontrolu misa i tastature"},
    {"--allow-multi", &Options::allow_multi, "Dozvoli vise istovremenih gledalaca"},
    {"--lan", &Options::lan, "Primaj direktne veze iz lokalne mreze (0.0.0.0, bez servera)"},
    {"--tls", &Options::tls, "Ukljuci HTTPS/WSS preko `tailscale cert` (MagicDNS ime)"},
    {"--no-ui", &Options::no_ui, "Bez tray ikone i notifikacija (za testove i servise)"},
    {"--auto-approve", &Options::auto_approve, "Odobri ekran i kontrolu bez pitanja - za nenadzirane masine"},
    {"--no-directory", &Options::no_directory, "Ne prijavljuj ID nigdje - povezivanje samo po adresi"},
    {"--viewer", &Options::viewer,
     "Otvori samo prozor za gledanje tudjeg racunara (bez dijeljenja ovog ekrana)"},
    {"--window", &Options::window,
     "Prozor programa + dijeljenje ovog ekrana u pozadini (podrazumijevano kad se .exe pokrene duplim klikom)"},
    {"--no-update", &Options::no_update, "Ne provjeravaj auto-update pri startu (za razvoj/test)"},
};

// The one-line usage text placed before a parse error message; it ends in a newline so the error
// follows on its own line.
std::string usage_line(std::string_view program) {
  return "usage: " + std::string(program) +
         " [-h] [--port PORT] [--bind BIND] [--view-only] [--allow-multi] [--lan] [--tls]"
         " [--cert-file CERT_FILE] [--key-file KEY_FILE] [--no-ui] [--auto-approve]"
         " [--set-password LOZINKA] [--directory DIRECTORY] [--no-directory] [--viewer]"
         " [--window] [--no-update]\n";
}

// Comparison is exact and case-sensitive: "server" and "SERVER" are accepted, "Server" is not.
bool accepted_key(std::string_view key) {
  return key == "server" || key == "SERVER" || key == "directory" || key == "ZEMRIX_DIRECTORY";
}

}  // namespace

std::optional<std::string> server_from_config_text(std::string_view text) {
  std::istringstream lines{std::string(text)};
  for (std::string raw; std::getline(lines, raw);) {
    std::string line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = trim(std::string_view(line).substr(0, equals));
    std::string value = trim(std::string_view(line).substr(equals + 1));
    if (!accepted_key(key) || value.empty()) continue;
    while (!value.empty() && value.back() == '/') value.pop_back();
    return value;
  }
  return std::nullopt;
}

// In a packaged build the file beside the executable is searched before the one in the persistent
// settings directory.
std::vector<std::filesystem::path> config_places() {
  if (paths::packaged_build())
    return {paths::executable_dir() / "zemrix.cfg", identity::_persistent_dir() / "zemrix.cfg"};
  return {paths::program_dir() / "zemrix.cfg"};
}

// A file that cannot be opened or whose read fails is skipped, as is a readable file with no
// accepted line; the next place is then tried.
std::optional<std::string> _server_iz_konfiga() {
  for (const auto& place : config_places()) {
    std::ifstream file(place, std::ios::binary);
    if (!file) continue;
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) continue;
    if (auto server = server_from_config_text(text.str())) return server;
  }
  return std::nullopt;
}

// Precedence is environment, then config file, then the compiled-in URL; an empty ZEMRIX_DIRECTORY
// counts as unset.
std::string default_directory_url() {
  if (auto from_env = paths::env_nonempty("ZEMRIX_DIRECTORY")) return *from_env;
  if (auto from_file = _server_iz_konfiga()) return *from_file;
  return std::string(BUILTIN_DIRECTORY_URL);
}

// The directory default is computed before parsing so that an explicit --directory simply
// overwrites it.
ParseResult parse_command_line(const std::vector<std::string>& args, std::string_view program) {
  Options options;
  options.directory = default_directory_url();

  CLI::App app{"Zemrix Remote Agent", std::string(program)};
  app.option_defaults()->always_capture_default(false);
  app.add_option("--port", options.port)->type_name("PORT");
  app.add_option("--bind", options.bind, "IP na koju se vezuje (podrazumijevano 127.0.0.1 - samo ovaj racunar)")
      ->type_name("BIND");
  app.add_option("--cert-file", options.cert_file, "Rucno zadat sertifikat umjesto tailscale cert")
      ->type_name("CERT_FILE");
  app.add_option("--key-file", options.key_file, "Rucno zadat privatni kljuc")->type_name("KEY_FILE");
  app.add_option("--set-password", options.set_password,
                 "Postavi stalnu lozinku za nenadzirani pristup, pa izadji (prazan string je uklanja)")
      ->type_name("LOZINKA");
  app.add_option("--directory", options.directory, "Adresa servisa koji preslikava Zemrix ID u adresu")
      ->type_name("DIRECTORY");
  for (const Flag& flag : kFlags) app.add_flag(flag.name, options.*flag.field, flag.help);

  // app.parse with a vector consumes it, so a reversed copy is passed and the caller's args stay
  // untouched.
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return ParseExit{0, app.help()};
  } catch (const CLI::ParseError& error) {
    return ParseExit{2, usage_line(program) + std::string(program) + ": error: " + error.what() + "\n"};
  }
  return options;
}

}  // namespace zemrix::agent
