/*
 * Tests the start-up preflight. warnings_for turns a Platform and a filled-in Environment into an
 * ordered list of warning texts, platform_from_name maps a system name to a Platform, and report
 * prints a heading plus each warning and returns how many there were. Most tests build Environment
 * values by hand, starting from a complete X11 desktop and changing one fact per case, so the
 * rules are tested apart from the running machine. found_on_path is tested against a temporary
 * folder, and the last test sets real environment variables through ScopedEnv before calling
 * current_environment, check and report.
 */
#include "preflight/preflight.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace zemrix::preflight;
using Warnings = std::vector<std::string>;

namespace {

// These are the expected warning texts. Their continuation lines carry their own five-space
// indent, because report prints a warning's later lines unchanged.
const std::string WAYLAND =
    "Sesija je Wayland. Snimanje ekrana i kontrola misa tu ne rade (snimanje ekrana (XShm) i unos "
    "misa i tastature (XTest) idu preko X11).\n"
    "     Rjesenje: odjavi se i na ekranu za prijavu izaberi sesiju 'Xorg' / 'X11', pa pokreni "
    "agenta ponovo.";
const std::string NO_DISPLAY =
    "Nema DISPLAY promjenljive - agent ne vidi nijednu grafi\xC4\x8Dku sesiju (ovako izgleda "
    "pokretanje preko SSH-a).\n"
    "     Rjesenje: pokreni agenta iz sesije na samoj masini, ili postavi DISPLAY=:0 ako je grafika "
    "ipak aktivna.";
const std::string MISSING_LIBRARY =
    "Nedostaje libXtst (libxtst6), bez njega XTest ne moze pomjerati mis.\n"
    "     Rjesenje: sudo apt install libxtst6";
const std::string NO_XDOTOOL =
    "xdotool nije instaliran - vecina tastera radi i bez njega, ali neki rasporedi tastature znaju "
    "zakazati (apt install xdotool).";
const std::string MACOS =
    "macOS trazi dvije dozvole, inace slika ostaje crna a mis se ne mice:\n"
    "     System Settings -> Privacy & Security -> Screen Recording  -> ukljuci Terminal i ZemrixAgent\n"
    "     System Settings -> Privacy & Security -> Accessibility     -> ukljuci Terminal i ZemrixAgent\n"
    "     Poslije davanja dozvole agent se mora pokrenuti ponovo.";
const std::string NOT_ADMIN =
    "Agent nije pokrenut kao administrator. Sve radi, osim klika i kucanja po UAC prozorima i po "
    "ekranu za prijavu.\n"
    "     Rjesenje za punu kontrolu: agent\\install-service.ps1 (agent tada radi kao SYSTEM servis).";

// A Linux X11 desktop where everything is in place; each case changes what it needs.
Environment x11_desktop() {
  Environment env;
  env.platform_name = "linux";
  env.xdg_session_type = "x11";
  env.display = ":0";
  return env;
}

// Leaving admin unset models a Windows administrator check that failed, and the rules answer that
// with no warning.
Environment system_named(const char* name, std::optional<bool> admin = std::nullopt) {
  Environment env;
  env.platform_name = name;
  env.running_as_admin = admin;
  return env;
}

template <typename Change>
Environment x11_desktop_with(Change change) {
  // Lets a case state only the fact it changes, while everything else stays a working desktop.
  Environment env = x11_desktop();
  change(env);
  return env;
}

struct RuleCase {
  const char* name;
  Platform platform;
  Environment env;
  Warnings expected;
};

TEST(PreflightRules, WarningsForEachSituation) {
  // The session type is compared without regard to case, and only "wayland" counts, so "tty"
  // passes. A non-empty WAYLAND_DISPLAY means Wayland even when the session type says x11, and an
  // empty DISPLAY or WAYLAND_DISPLAY counts as unset.
  const std::vector<RuleCase> cases = {
      {"x11 with everything present", Platform::Linux, x11_desktop(), {}},
      {"tty session type with a display", Platform::Linux,
       x11_desktop_with([](Environment& e) { e.xdg_session_type = "tty"; }), {}},
      {"wayland lower case", Platform::Linux,
       x11_desktop_with([](Environment& e) { e.xdg_session_type = "wayland"; }), {WAYLAND}},
      {"Wayland without display or xdotool", Platform::Linux,
       x11_desktop_with([](Environment& e) {
         // Under Wayland, a missing display and a missing xdotool raise no warnings of their own;
         // only the Wayland text is expected.
         e.xdg_session_type = "Wayland";
         e.display.reset();
         e.xdotool_on_path = false;
       }),
       {WAYLAND}},
      {"WAYLAND with empty display", Platform::Linux,
       x11_desktop_with([](Environment& e) {
         e.xdg_session_type = "WAYLAND";
         e.display = "";
         e.xdotool_on_path = false;
       }),
       {WAYLAND}},
      {"WAYLAND_DISPLAY set", Platform::Linux,
       x11_desktop_with([](Environment& e) { e.wayland_display = "wayland-0"; }), {WAYLAND}},
      {"wayland and no input library", Platform::Linux,
       x11_desktop_with([](Environment& e) {
         // A missing input library is still reported next to the Wayland warning, after it.
         e.xdg_session_type = "wayland";
         e.input_library_loadable = false;
       }),
       {WAYLAND, MISSING_LIBRARY}},
      {"WAYLAND_DISPLAY empty and DISPLAY empty", Platform::Linux,
       x11_desktop_with([](Environment& e) {
         // With both variables empty and no session type, the machine counts as having no display,
         // not as Wayland.
         e.xdg_session_type.reset();
         e.wayland_display = "";
         e.display = "";
       }),
       {NO_DISPLAY}},
      {"DISPLAY unset", Platform::Linux,
       x11_desktop_with([](Environment& e) { e.display.reset(); }), {NO_DISPLAY}},
      {"input library missing", Platform::Linux,
       x11_desktop_with([](Environment& e) { e.input_library_loadable = false; }),
       {MISSING_LIBRARY}},
      {"xdotool missing", Platform::Linux,
       x11_desktop_with([](Environment& e) { e.xdotool_on_path = false; }), {NO_XDOTOOL}},
      {"everything missing, in order", Platform::Linux,
       x11_desktop_with([](Environment& e) {
         // When several facts fail, the warnings follow a fixed order: display, then input
         // library, then xdotool.
         e.display.reset();
         e.input_library_loadable = false;
         e.xdotool_on_path = false;
       }),
       {NO_DISPLAY, MISSING_LIBRARY, NO_XDOTOOL}},
      {"macOS", Platform::MacOS, system_named("darwin"), {MACOS}},
      {"macOS ignores the Linux facts", Platform::MacOS,
       x11_desktop_with([](Environment& e) {
         // On macOS the Linux facts are not checked at all; the single permissions warning is the
         // whole result.
         e.platform_name = "darwin";
         e.display.reset();
         e.input_library_loadable = false;
       }),
       {MACOS}},
      {"Windows as administrator", Platform::Windows,
       system_named("win32", true), {}},
      {"Windows as ordinary user", Platform::Windows,
       system_named("win32", false), {NOT_ADMIN}},
      {"Windows with a failed check", Platform::Windows, system_named("win32"), {}},
      {"other system", Platform::Other, system_named("freebsd"),
       {"Nepoznat sistem (freebsd) - agent nije testiran ovdje."}},
  };
  // Windows warns only when running_as_admin is false, and an unset value counts like true. The
  // "other system" text names the system from env.platform_name, because Platform::Other carries
  // no name.
  for (const auto& c : cases) EXPECT_EQ(warnings_for(c.platform, c.env), c.expected) << c.name;
}

TEST(PreflightRules, MacWarningLinesLineUp) {
  const Warnings warnings = warnings_for(Platform::MacOS, system_named("darwin"));
  ASSERT_EQ(warnings.size(), 1u);
  const std::string& text = warnings[0];
  // Three newlines mean four lines: the heading, two settings lines and the restart line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  const size_t first_line_end = text.find('\n');
  const size_t second_arrow = text.find("-> ukljuci", first_line_end);
  const size_t third_line = text.find('\n', second_arrow) + 1;
  const size_t third_arrow = text.find("-> ukljuci", third_line);
  // Each difference is the column of "-> ukljuci" within its line. The padding after "Screen
  // Recording" (16 letters plus 2 spaces) and after "Accessibility" (13 plus 5) makes both 18
  // wide, so the arrows line up.
  EXPECT_EQ(second_arrow - (first_line_end + 1), third_arrow - third_line);
}

TEST(PreflightRules, PlatformFromName) {
  // "linux2" counts as Linux while the shorter "lin" does not. "windows" and "win32" both mean
  // Windows, and an empty name is Other.
  const std::map<std::string, Platform> cases = {
      {"linux", Platform::Linux},     {"linux2", Platform::Linux},   {"darwin", Platform::MacOS},
      {"win32", Platform::Windows},   {"windows", Platform::Windows}, {"freebsd", Platform::Other},
      {"sunos", Platform::Other},     {"", Platform::Other},          {"lin", Platform::Other},
  };
  for (const auto& [name, platform] : cases) EXPECT_EQ(platform_from_name(name), platform) << name;
}

TEST(PreflightReport, PrintsHeaderAndEachWarning) {
  ::testing::internal::CaptureStdout();
  // report prints a blank line and the heading, then each warning after "   !  " followed by a
  // newline, and returns the warning count.
  const int count = report(Warnings{NOT_ADMIN});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\n"
            "  Provjera sistema:\n"
            "   !  Agent nije pokrenut kao administrator. Sve radi, osim klika i kucanja po UAC "
            "prozorima i po ekranu za prijavu.\n"
            "     Rjesenje za punu kontrolu: agent\\install-service.ps1 (agent tada radi kao SYSTEM "
            "servis).\n");
  EXPECT_EQ(count, 1);

  ::testing::internal::CaptureStdout();
  // A warning's later lines are printed unchanged, with no marker or added indent.
  EXPECT_EQ(report(Warnings{"A", "B\n     b"}), 2);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\n  Provjera sistema:\n   !  A\n   !  B\n     b\n");
}

TEST(PreflightReport, NothingToReportPrintsNothing) {
  ::testing::internal::CaptureStdout();
  // With no warnings, neither the blank line nor the heading is printed.
  EXPECT_EQ(report(Warnings{}), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// A private folder with an executable, a plain file and a folder, for the PATH search.
class PathFolder : public ::testing::Test {
 protected:
  // mkdtemp creates a uniquely named folder; if it fails, the ASSERT ends SetUp with a fatal
  // failure and gtest skips the test body.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "preflight-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ / "bin");
    fs::create_directory(dir_ / "empty");
    // Only xdotool gets execute permission. plain is readable and writable but not executable, and
    // folder is a directory, so each non-match below has a single cause.
    make_file(dir_ / "bin" / "xdotool", fs::perms::owner_all);
    make_file(dir_ / "bin" / "plain", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(dir_ / "bin" / "folder");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes a shell header line, then sets exactly the given permissions, replacing whatever the
  // umask left.
  static void make_file(const fs::path& path, fs::perms perms) {
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, perms);
  }
  std::string bin() const { return (dir_ / "bin").string(); }
  std::string empty() const { return (dir_ / "empty").string(); }

  fs::path dir_;
};

TEST_F(PathFolder, FindsOnlyExecutableFiles) {
  const struct {
    std::string program;
    std::string search_path;
    bool found;
  } cases[] = {
      {"xdotool", bin(), true},
      {"xdotool", empty() + ":" + bin(), true},
      {"xdotool", empty() + "::" + bin() + ":", true},
      {"xdotool", empty(), false},
      {"xdotool", "", false},
      {"plain", bin(), false},
      {"folder", bin(), false},
      {"missing", bin(), false},
  };
  // Empty entries from "::" or a trailing ":" do not stop the search, and an empty PATH finds
  // nothing. A non-executable file or a directory with the right name is not a match.
  for (const auto& c : cases)
    EXPECT_EQ(found_on_path(c.program, c.search_path), c.found) << c.program << " in " << c.search_path;
}

// Sets environment variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  // Puts each touched variable back as it was before its first set call, or removes it if it did
  // not exist then.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    // Only the first set of a name records its old value, so later sets in the same test cannot
    // overwrite the original the destructor restores.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(PathFolder, CheckReadsTheRunningSystem) {
  ScopedEnv env;
  env.set("XDG_SESSION_TYPE", "x11");
  env.set("WAYLAND_DISPLAY", std::nullopt);
  env.set("DISPLAY", ":0");
  env.set("PATH", bin());

  // current_environment reads the variables just set; the library check depends on the machine, as
  // the message notes.
  const Environment facts = current_environment();
  EXPECT_EQ(facts.platform_name, "linux");
  EXPECT_TRUE(facts.input_library_loadable) << "libXtst.so.6 is installed on the test machine";
  EXPECT_TRUE(facts.xdotool_on_path);
  // check() gathers the live facts and applies the rules, so with xdotool found in bin and a
  // display set, it returns no warnings.
  EXPECT_EQ(check(), Warnings{});

  // Pointing PATH at the empty folder hides xdotool, so only the xdotool warning appears.
  env.set("PATH", empty());
  EXPECT_EQ(check(), Warnings{NO_XDOTOOL});

  // An empty DISPLAY counts as missing, and its warning comes before the xdotool one.
  env.set("DISPLAY", "");
  EXPECT_EQ(check(), (Warnings{NO_DISPLAY, NO_XDOTOOL}));

  // The mixed-case "WayLand" still means Wayland, which replaces the display and xdotool warnings.
  // So report() without arguments checks the live system and prints exactly one warning.
  env.set("XDG_SESSION_TYPE", "WayLand");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(report(), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\n  Provjera sistema:\n   !  " + WAYLAND + "\n");
}

}  // namespace
