/*
 * Turns a snapshot of the system into warnings for the person at the host and logs them. check
 * reads current_environment, maps its platform name to a Platform and hands both to warnings_for,
 * which picks one builder per platform; report joins the result into a single log line and returns
 * how many warnings there were. Each warning is one string whose continuation lines start with
 * NEXT. The builders take the Environment by const reference and keep no state, so every check
 * recomputes from a fresh snapshot.
 */
#include "preflight/preflight.h"

#include "common/log.h"
#include "common/text.h"

namespace zemrix::preflight {

namespace {

// Continuation lines of a warning begin with five spaces.
constexpr std::string_view NEXT = "\n     ";

// What the Linux texts name: the capture and input facilities, the X11 client library
// the input needs, and how to install it.
constexpr std::string_view FACILITIES = "snimanje ekrana (XShm) i unos misa i tastature (XTest)";
// Shared pieces of the missing-library warning, joined with its fixed text below.
constexpr std::string_view INPUT_LIBRARY = "libXtst (libxtst6)";
constexpr std::string_view INPUT_FACILITY = "XTest";
constexpr std::string_view INSTALL_COMMAND = "sudo apt install libxtst6";
// What macOS must allow: the terminal the agent starts from, and the agent itself.
constexpr std::string_view MAC_APPLICATION = "Terminal i ZemrixAgent";

// Plain concatenation with no separators: {"a", "b"} gives "ab".
std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

// A variable set to the empty text counts as unset, e.g. DISPLAY="".
bool set_and_nonempty(const std::optional<std::string>& value) { return value && !value->empty(); }

// Either signal alone is enough; the session type is compared case-insensitively, so "Wayland"
// matches.
bool is_wayland_session(const Environment& env) {
  return (env.xdg_session_type && ascii_lower(*env.xdg_session_type) == "wayland") ||
         set_and_nonempty(env.wayland_display);
}

// Warnings come in a fixed order: at most one of Wayland and no DISPLAY, then the input library,
// then xdotool.
std::vector<std::string> linux_warnings(const Environment& env) {
  std::vector<std::string> warnings;
  const bool wayland = is_wayland_session(env);
  if (wayland) {
    warnings.push_back(join({"Sesija je Wayland. Snimanje ekrana i kontrola misa tu ne rade (",
                             FACILITIES, " idu preko X11).", NEXT,
                             "Rjesenje: odjavi se i na ekranu za prijavu izaberi sesiju 'Xorg' / "
                             "'X11', pa pokreni agenta ponovo."}));
  } else if (!set_and_nonempty(env.display)) {
    // Only reached off Wayland, where the Wayland warning already covers a missing display.
    warnings.push_back(join({"Nema DISPLAY promjenljive - agent ne vidi nijednu grafičku sesiju "
                             "(ovako izgleda pokretanje preko SSH-a).",
                             NEXT,
                             "Rjesenje: pokreni agenta iz sesije na samoj masini, ili postavi "
                             "DISPLAY=:0 ako je grafika ipak aktivna."}));
  }
  if (!env.input_library_loadable) {
    warnings.push_back(join({"Nedostaje ", INPUT_LIBRARY, ", bez njega ", INPUT_FACILITY,
                             " ne moze pomjerati mis.", NEXT, "Rjesenje: ", INSTALL_COMMAND}));
  }
  // Left out on Wayland, whose warning already says input does not work there.
  if (!env.xdotool_on_path && !wayland) {
    warnings.push_back(
        "xdotool nije instaliran - vecina tastera radi i bez njega, ali neki rasporedi tastature "
        "znaju zakazati (apt install xdotool).");
  }
  return warnings;
}

// The permissions are not examined, so macOS always gets this one warning.
std::vector<std::string> macos_warnings() {
  return {join({"macOS trazi dvije dozvole, inace slika ostaje crna a mis se ne mice:", NEXT,
                "System Settings -> Privacy & Security -> Screen Recording  -> ukljuci ",
                MAC_APPLICATION, NEXT,
                "System Settings -> Privacy & Security -> Accessibility     -> ukljuci ",
                MAC_APPLICATION, NEXT, "Poslije davanja dozvole agent se mora pokrenuti ponovo."})};
}

std::vector<std::string> windows_warnings(const Environment& env) {
  // A failed administrator check gives no warning.
  if (!env.running_as_admin.has_value() || *env.running_as_admin) return {};
  // Reached only when the check succeeded and reported false.
  return {join({"Agent nije pokrenut kao administrator. Sve radi, osim klika i kucanja po UAC "
                "prozorima i po ekranu za prijavu.",
                NEXT,
                "Rjesenje za punu kontrolu: agent\\install-service.ps1 (agent tada radi kao "
                "SYSTEM servis)."})};
}

}  // namespace

Platform platform_from_name(std::string_view name) {
  // A prefix match, so "linux2" is Linux too; matching is case-sensitive, so "Linux" gives Other.
  if (name.substr(0, 5) == "linux") return Platform::Linux;
  if (name == "darwin") return Platform::MacOS;
  if (name == "win32" || name == "windows") return Platform::Windows;
  return Platform::Other;
}

std::vector<std::string> warnings_for(Platform platform, const Environment& env) {
  switch (platform) {
    case Platform::Linux:
      return linux_warnings(env);
    case Platform::MacOS:
      return macos_warnings();
    case Platform::Windows:
      return windows_warnings(env);
    case Platform::Other:
      break;
  }
  // Platform::Other, and any value outside the listed cases, falls out of the switch to this
  // warning, which names the platform as reported.
  return {join({"Nepoznat sistem (", env.platform_name, ") - agent nije testiran ovdje."})};
}

std::vector<std::string> check() {
  const Environment env = current_environment();
  // Reads the environment afresh on each call.
  return warnings_for(platform_from_name(env.platform_name), env);
}

int report(const std::vector<std::string>& warnings) {
  // No warnings: nothing is logged and the count is 0.
  if (warnings.empty()) return 0;
  // One log line, so that no other thread's line can land inside the report.
  std::string text = "\n  Provjera sistema:";
  for (const std::string& warning : warnings) text += "\n   !  " + warning;
  log_line(text);
  return static_cast<int>(warnings.size());
}

// Checks and logs in one call, returning the number of warnings.
int report() { return report(check()); }

}  // namespace zemrix::preflight
