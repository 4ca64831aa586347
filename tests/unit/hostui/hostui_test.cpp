// HostUI with a real GTK chat window on the test's X display, and recording fakes for the
// tray icon and the notifier.
#include "hostui/hostui.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <future>
#include <iterator>

#include "common/paths.h"
#include "hostui/fakes.h"
#include "jezik/jezik.h"

namespace zemrix::hostui {
namespace {

using namespace zemrix::hostui::test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
namespace fs = std::filesystem;

// Registers PrivateHome with gtest during static initialisation, so every test in this program
// runs with HOME, the config folder and the data folder inside one temporary folder that is
// removed at the end; the pointer is kept only to force the call.
const auto* const private_home = ::testing::AddGlobalTestEnvironment(new PrivateHome);

// The host ID given to every HostUI the fixture starts; the menu and status-line expectations
// below quote it character for character.
constexpr const char* ID = "123 456 789";

// Knobs for start(): auto_show goes straight to HostUI, has_password selects the password line of
// the menu, and each fails flag makes the matching factory throw so the fallback paths can be
// checked.
struct Options {
  bool auto_show = true;
  bool has_password = false;
  bool tray_fails = false;
  bool notifier_fails = false;
};

// Builds a HostUI whose callbacks record sends, decisions and quits, and whose tray and notifier
// factories fill tray_ and notes_. Tests call start() first, then drive the UI and read the
// records back, using sync() or on_gui() so that work queued on the GUI thread is finished before
// a check.
class HostUITest : public ::testing::Test {
 protected:
  void SetUp() override { jezik::_reset_cache_for_tests(); }
  // The UI is destroyed first, so it is gone before its language file is deleted and the language
  // cache is cleared for the next test.
  void TearDown() override {
    ui_.reset();
    fs::remove(PrivateHome::home() / ".config" / "zemrix" / "jezik.txt");
    jezik::_reset_cache_for_tests();
  }

  HostUI& start() { return start(Options{}); }
  // Replaces any earlier HostUI, so a table-driven test can call start() once per case. The fake
  // facilities are installed between construction and ui_->start(), so the start call already sees
  // them.
  HostUI& start(Options options) {
    ui_ = std::make_unique<HostUI>(
        ID, options.has_password,
        [this](const std::string& text) {
          // A lock is taken because the callbacks may run on another thread while the test thread
          // copies these vectors out through sent() and decisions().
          std::lock_guard lock(mutex_);
          sent_.push_back(text);
        },
        [this](const std::string& req_id, bool granted) {
          std::lock_guard lock(mutex_);
          decisions_.emplace_back(req_id, granted);
        },
        [this] { ++quits_; }, options.auto_show);
    HostUI::Facilities facilities;
    // `fails` is captured by value, so each start() keeps its own option. On success the factory
    // copies the initial name, tooltip, picture and menu into tray_ and returns a FakeTray sharing
    // that record, so later updates land in the same place.
    facilities.make_tray_icon = [this, fails = options.tray_fails](
                                    const std::string& name, const std::string& tooltip,
                                    const tray::Picture& picture,
                                    std::vector<tray::MenuItem> menu) -> std::unique_ptr<tray::TrayIcon> {
      // This text is what the "no tray" case expects to see quoted in the printed fallback line.
      if (fails) throw std::runtime_error("nema StatusNotifier hosta");
      std::lock_guard lock(tray_->mutex);
      // Counting creations lets the language test assert that one start() makes exactly one tray
      // icon.
      ++tray_->made;
      tray_->name = name;
      tray_->tooltip = tooltip;
      tray_->picture = picture;
      tray_->menu = std::move(menu);
      return std::make_unique<FakeTray>(tray_);
    };
    // Records the application name the UI asks for and returns a FakeNotifier writing into notes_;
    // a test may replace notes_, with failing set, before calling start().
    facilities.make_notifier = [this, fails = options.notifier_fails](
                                   const std::string& app_name) -> std::unique_ptr<tray::Notifier> {
      if (fails) throw std::runtime_error("nema servisa za notifikacije");
      app_name_ = app_name;
      return std::make_unique<FakeNotifier>(notes_);
    };
    ui_->_use_facilities_for_tests(std::move(facilities));
    ui_->start();
    return *ui_;
  }

  // Waits for earlier GUI work (window commands, tray rebuilds).
  void sync() {
    // An empty task run on the GUI thread returns only once that thread has reached it; the
    // assertion fails when the GUI thread has already ended.
    ASSERT_TRUE(ui_->_run_on_gui_for_tests([] {}));
  }

  // The tray menu now: "---" for a separator, "(label)" for a disabled entry.
  std::vector<std::string> menu() {
    // Syncing first makes a menu rebuild queued by set_peer or request_access visible before the
    // record is read.
    sync();
    std::lock_guard lock(tray_->mutex);
    std::vector<std::string> described;
    for (const auto& item : tray_->menu)
      described.push_back(item.separator ? "---" : item.enabled ? item.label : "(" + item.label + ")");
    return described;
  }

  // Returns a copy, so its on_click can still be invoked after the menu has been rebuilt; the
  // request test relies on this to click a stale entry.
  tray::MenuItem menu_item(const std::string& label) {
    sync();
    std::lock_guard lock(tray_->mutex);
    for (const auto& item : tray_->menu)
      if (!item.separator && item.label == label) return item;
    // With no match the test is marked failed but keeps running with an empty item.
    ADD_FAILURE() << "no menu entry " << label;
    return {};
  }

  // Runs a tray or notification handler where the shell runs it: on the GUI thread.
  void on_gui(const std::function<void()>& handler) { ASSERT_TRUE(ui_->_run_on_gui_for_tests(handler)); }

  // Returns the first recorded notification whose body matches exactly; all() copies under the
  // lock, so the returned on_activate stays callable.
  Shown notification_with_body(const std::string& body) {
    for (const auto& shown : notes_->all())
      if (shown.body == body) return shown;
    ADD_FAILURE() << "no notification " << body;
    return {};
  }

  std::vector<std::pair<std::string, bool>> decisions() {
    std::lock_guard lock(mutex_);
    return decisions_;
  }
  std::vector<std::string> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

  // The child's part of the test without a display; its exit status is the verdict.
  void run_without_display() {
    // Both variables are removed so the child finds no display of either kind.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    start();
    // Here the GUI thread is expected to be gone, so running a task on it must fail.
    bool good = !ui_->_run_on_gui_for_tests([] {});
    // Even without a GUI, a request resolved from this thread must reach the decision callback
    // exactly once, with false.
    ui_->request_access("r1", "session");
    ui_->resolve("r1", false);
    good = good && decisions() == std::vector<std::pair<std::string, bool>>{{"r1", false}};
    good = good && notes_->all().empty();
    {
      std::lock_guard lock(tray_->mutex);
      good = good && tray_->made == 0;
    }
    // The UI is destroyed before the error log under the private data folder is read, so the log
    // is read only after the UI is gone.
    ui_.reset();
    std::ifstream log(PrivateHome::home() / "appdata" / "ZemrixRemote" / "greske.log");
    const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    good = good && logged.find("GTK se ne moze pokrenuti") != std::string::npos;
    // std::_Exit skips stdio flushing and destructors, so stdout is flushed by hand; the exit
    // status carries the verdict to EXPECT_EXIT.
    std::fflush(stdout);
    std::_Exit(good ? 0 : 1);
  }

  std::unique_ptr<HostUI> ui_;
  // tray_ and notes_ are shared with the fakes, so the records outlive the fakes the UI owns and
  // stay readable after ui_ is reset.
  std::shared_ptr<TrayRecord> tray_ = std::make_shared<TrayRecord>();
  std::shared_ptr<NotifierRecord> notes_ = std::make_shared<NotifierRecord>();
  std::string app_name_;
  std::atomic<int> quits_{0};
  // Guards decisions_ and sent_, which the HostUI callbacks write.
  std::mutex mutex_;
  std::vector<std::pair<std::string, bool>> decisions_;
  std::vector<std::string> sent_;
};

// Pixels are stored row by row with 4 bytes each; in a picture 64 wide, point 52,12 starts at byte
// (12*64+52)*4 = 3280. The point must lie inside the picture.
bool same_pixel(const tray::Picture& picture, int x, int y, std::array<int, 4> rgba) {
  const auto* p = &picture.rgba[(static_cast<std::size_t>(y) * picture.width + x) * 4];
  return p[0] == rgba[0] && p[1] == rgba[1] && p[2] == rgba[2] && p[3] == rgba[3];
}

// ---- tray menu -------------------------------------------------------------------------

TEST_F(HostUITest, MenuShowsIdPasswordAndVisitorInTheLanguageInForce) {
  const struct {
    const char* language;
    bool has_password;
    std::optional<std::string> peer;
    std::vector<std::string> head;
    std::vector<std::string> tail;
  } cases[] = {
      {"me",
       false,
       std::nullopt,
       {"(Zemrix ID: 123 456 789)", "(Lozinka: nema (trazi potvrdu))", "(Niko nije povezan)"},
       {"Otvori chat", "---", "Izlaz"}},
      {"me",
       true,
       "Ana",
       {"(Zemrix ID: 123 456 789)", "(Lozinka: postavljena)", "(Povezan: Ana)"},
       {"Otvori chat", "---", "Izlaz"}},
      {"en",
       true,
       std::nullopt,
       {"(Zemrix ID: 123 456 789)", "(Password: set)", "(Nobody is connected)"},
       {"Open chat", "---", "Exit"}},
      {"en",
       false,
       "Ana",
       {"(Zemrix ID: 123 456 789)", "(Password: none (asks for approval))", "(Connected: Ana)"},
       {"Open chat", "---", "Exit"}},
  };
  // Each case sets the language before start(), so the menu is built in that language from the
  // start.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + (c.has_password ? " with password" : " without password"));
    ASSERT_TRUE(jezik::postavi(c.language));
    // A fresh record per case makes `made` count only the tray created by this case's start().
    tray_ = std::make_shared<TrayRecord>();
    start({.has_password = c.has_password});
    if (c.peer) ui_->set_peer(c.peer);

    // The expected menu is the case's head, one separator, then its tail.
    std::vector<std::string> expected = c.head;
    expected.push_back("---");
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(menu(), expected);
    std::lock_guard lock(tray_->mutex);
    EXPECT_EQ(tray_->made, 1);
    EXPECT_EQ(tray_->name, "zemrix-agent");
    EXPECT_EQ(tray_->tooltip, "Zemrix Remote");
  }
  EXPECT_EQ(app_name_, "Zemrix Remote");

  // The item comes from the last case's English menu; running its handler on the GUI thread must
  // call the quit callback once.
  const tray::MenuItem exit = menu_item("Exit");
  on_gui(exit.on_click);
  EXPECT_EQ(quits_, 1);
}

TEST_F(HostUITest, RequestsAreListedInOrderAndDecidedOnlyOnce) {
  start();
  ui_->set_peer("Ana");
  ui_->request_access("r1", "session");
  ui_->request_access("r2", "audio");
  // Each open request adds an allow and a deny entry, in arrival order, between two separators.
  EXPECT_THAT(menu(), ElementsAre("(Zemrix ID: 123 456 789)", "(Lozinka: nema (trazi potvrdu))",
                                  "(Povezan: Ana)", "---", "Dozvoli pristup EKRANU OVOG RACUNARA",
                                  "Odbij pristup EKRANU OVOG RACUNARA", "Dozvoli pristup AUDIO",
                                  "Odbij pristup AUDIO", "---", "Otvori chat", "---", "Izlaz"));

  const Shown first = notification_with_body("Ana traži pristup EKRANU OVOG RACUNARA");
  EXPECT_EQ(first.title, "Zemrix Remote");
  EXPECT_EQ(first.logo, paths::support_dir() / "brand" / "zemrix.png");
  ASSERT_EQ(first.buttons.size(), 2u);
  EXPECT_EQ(first.buttons[0].label, "Dozvoli");
  EXPECT_EQ(first.buttons[0].argument, "allow:r1");
  EXPECT_EQ(first.buttons[1].label, "Odbij");
  EXPECT_EQ(first.buttons[1].argument, "deny:r1");
  EXPECT_EQ(first.tag, "r1");

  // Allow in the notification, then Deny from a menu opened before that answer.
  const tray::MenuItem stale_deny = menu_item("Odbij pristup EKRANU OVOG RACUNARA");
  // The notification answers r1 first; the deny entry copied before that answer must then do
  // nothing, so r1 is decided only once.
  on_gui([&] { first.on_activate("allow:r1"); });
  on_gui(stale_deny.on_click);
  EXPECT_THAT(decisions(), ElementsAre(Pair("r1", true)));
  EXPECT_THAT(menu(), ElementsAre("(Zemrix ID: 123 456 789)", "(Lozinka: nema (trazi potvrdu))",
                                  "(Povezan: Ana)", "---", "Dozvoli pristup AUDIO", "Odbij pristup AUDIO",
                                  "---", "Otvori chat", "---", "Izlaz"));

  const Shown second = notification_with_body("Ana traži pristup AUDIO");
  on_gui([&] { second.on_activate("deny:r2"); });
  EXPECT_THAT(decisions(), ElementsAre(Pair("r1", true), Pair("r2", false)));

  // A request that timed out cannot be answered any more.
  ui_->request_access("r3", "files");
  // After expiry, neither the notification button, nor resolve, nor an unknown ID may reach the
  // decision callback.
  ui_->expire("r3");
  on_gui([&] { notification_with_body("Ana traži pristup PRENOSU FAJLOVA").on_activate("allow:r3"); });
  ui_->resolve("r3", true);
  ui_->resolve("nepoznat", true);
  EXPECT_EQ(decisions().size(), 2u);
  EXPECT_THAT(menu(), ElementsAre("(Zemrix ID: 123 456 789)", "(Lozinka: nema (trazi potvrdu))",
                                  "(Povezan: Ana)", "---", "Otvori chat", "---", "Izlaz"));
  // Each request's notification left the desktop once it was answered or expired.
  EXPECT_THAT(notes_->all_withdrawn(), ElementsAre("r1", "r2", "r3"));
}

TEST_F(HostUITest, VisitorLeavingDropsOpenRequestsWithoutDecision) {
  start();
  ui_->set_peer("Ana");
  // Syncing makes sure the picture read next was drawn after the peer was set.
  sync();
  const tray::Picture connected = [&] {
    std::lock_guard lock(tray_->mutex);
    return tray_->picture;
  }();
  // The connected picture carries exactly this RGBA value at 52,12; once the visitor leaves, that
  // pixel must differ.
  EXPECT_TRUE(same_pixel(connected, 52, 12, {34, 160, 107, 255}));

  ui_->request_access("r1", "session");
  ASSERT_TRUE(ui_->_banner_text_for_tests().has_value());
  // The visitor leaves while r1 is still open.
  ui_->set_peer(std::nullopt);

  EXPECT_THAT(menu(), ElementsAre("(Zemrix ID: 123 456 789)", "(Lozinka: nema (trazi potvrdu))",
                                  "(Niko nije povezan)", "---", "Otvori chat", "---", "Izlaz"));
  {
    std::lock_guard lock(tray_->mutex);
    EXPECT_FALSE(same_pixel(tray_->picture, 52, 12, {34, 160, 107, 255}));
  }
  EXPECT_EQ(notification_with_body("Povezan Ana").title, "Veza uspostavljena");
  EXPECT_EQ(notification_with_body("Ana se odjavio").title, "Veza prekinuta");
  EXPECT_EQ(ui_->_banner_text_for_tests(), std::nullopt);
  EXPECT_EQ(ui_->_log_text_for_tests(), "Povezan Ana\nVeza prekinuta\n");

  // Answering the dropped request afterwards yields no decision, and its notification has already
  // been withdrawn.
  on_gui([&] { notification_with_body("Ana traži pristup EKRANU OVOG RACUNARA").on_activate("allow:r1"); });
  EXPECT_TRUE(decisions().empty());
  EXPECT_THAT(notes_->all_withdrawn(), ElementsAre("r1"));

  // Leaving without anyone having connected names a generic user.
  ui_->set_peer(std::nullopt);
  EXPECT_EQ(notification_with_body("korisnik se odjavio").title, "Veza prekinuta");
}

TEST_F(HostUITest, ClickOnRequestNotificationBodyOpensTheChatWindow) {
  // With auto_show off, only the click on the notification body can make the window visible.
  start({.auto_show = false});
  ui_->request_access("r1", "control");
  EXPECT_FALSE(ui_->_window_visible_for_tests());
  const Shown request = notification_with_body("Korisnik traži pristup MIŠU I TASTATURI");
  // An empty argument stands for a click on the body rather than on a button, and it must not
  // decide the request.
  on_gui([&] { request.on_activate(""); });
  EXPECT_TRUE(ui_->_window_visible_for_tests());
  EXPECT_EQ(ui_->_banner_text_for_tests(),
            "Korisnik trazi pristup MIŠU I TASTATURI. Odobri samo ako ocekujes ovu vezu.");
  EXPECT_TRUE(decisions().empty());

  // The tray's "Otvori chat" does the same.
  ASSERT_TRUE(ui_->_close_window_for_tests());
  EXPECT_FALSE(ui_->_window_visible_for_tests());
  on_gui(menu_item("Otvori chat").on_click);
  EXPECT_TRUE(ui_->_window_visible_for_tests());
}

// ---- missing facilities ------------------------------------------------------------------

TEST_F(HostUITest, WorksOnWithoutTrayOrNotifications) {
  const struct {
    const char* what;
    Options options;
    bool notifications_fail;
    std::vector<std::string> lines;
  } cases[] = {
      {"no tray", {.tray_fails = true}, false, {"[ui] tray ikona nije dostupna: nema StatusNotifier hosta"}},
      {"no notifier",
       {.notifier_fails = true},
       false,
       {"[ui] notifikacije nedostupne: nema servisa za notifikacije",
        "[ui] Korisnik traži pristup EKRANU OVOG RACUNARA - odluci preko tray menija"}},
      {"failing notifications",
       {},
       true,
       {"[ui] notifikacija nije prikazana (servis ne odgovara) - koristi tray meni"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // notes_ is replaced before start(), so the factory hands out this case's record; with failing
    // set, every show throws.
    notes_ = std::make_shared<NotifierRecord>();
    notes_->failing = c.notifications_fail;
    {
      std::lock_guard lock(mutex_);
      decisions_.clear();
    }
    ::testing::internal::CaptureStdout();
    start(c.options);
    ui_->request_access("r1", "session");
    // The chat window still offers the decision.
    EXPECT_EQ(ui_->_banner_text_for_tests(),
              "Korisnik trazi pristup EKRANU OVOG RACUNARA. Odobri samo ako ocekujes ovu vezu.");
    ASSERT_TRUE(ui_->_press_banner_button_for_tests(true));
    // The UI is destroyed before capturing ends, so the output checked runs up to shutdown.
    ui_.reset();
    const std::string output = ::testing::internal::GetCapturedStdout();
    // Each line must appear followed by a newline, so it was printed as a whole line.
    for (const auto& line : c.lines) EXPECT_THAT(output, HasSubstr(line + "\n"));
    EXPECT_THAT(decisions(), ElementsAre(Pair("r1", true)));
  }
}

// Without a display the GUI thread ends with an error for the crash guard; decisions still
// work through `resolve` (the desktop window's path). Runs in a child process, where GTK
// has not been started yet.
TEST_F(HostUITest, WithoutDisplayThereIsNoWindowTrayOrNotifier) {
  // The threadsafe style runs the test binary again for the child instead of forking, so the child
  // starts without GTK and without threads left by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The empty pattern accepts any stderr; only exit code 0 counts.
  EXPECT_EXIT(run_without_display(), ::testing::ExitedWithCode(0), "");
}

// ---- chat window ---------------------------------------------------------------------------

TEST_F(HostUITest, ChatOpensTheWindowAndNotifiesOnlyWhileItIsHidden) {
  start();
  ui_->add_chat("Ana", "zdravo");
  // With auto_show on, the first message makes the window visible.
  EXPECT_TRUE(ui_->_window_visible_for_tests());
  ui_->add_chat("Ana", "jesi tu?");
  EXPECT_EQ(ui_->_log_text_for_tests(), "Ana: zdravo\nAna: jesi tu?\n");
  // Only the first message notifies, because it arrived while the window was still hidden.
  ASSERT_EQ(notes_->all().size(), 1u);
  EXPECT_EQ(notes_->all()[0].title, "Ana");
  EXPECT_EQ(notes_->all()[0].body, "zdravo");
  EXPECT_TRUE(notes_->all()[0].buttons.empty());

  // Closing only hides; the log stays and the next message notifies again.
  ASSERT_TRUE(ui_->_close_window_for_tests());
  EXPECT_FALSE(ui_->_window_visible_for_tests());
  ui_->add_chat("Ana", "halo");
  EXPECT_EQ(notes_->all().size(), 2u);
  EXPECT_EQ(ui_->_log_text_for_tests(), "Ana: zdravo\nAna: jesi tu?\nAna: halo\n");
}

TEST_F(HostUITest, WithoutAutoShowTheWindowWaitsUntilAskedFor) {
  start({.auto_show = false});
  ui_->set_peer("Ana");
  ui_->add_chat("Ana", "prva");
  ui_->add_chat("Ana", "druga");
  ui_->request_access("r1", "screen");
  EXPECT_FALSE(ui_->_window_visible_for_tests());
  // While the window stays hidden, each event produces its own notification.
  EXPECT_EQ(notes_->all().size(), 4u);  // connection, two chat lines, request

  // Showing the window reveals everything logged while it was hidden, together with the banner for
  // the open request.
  ui_->show_chat();
  EXPECT_TRUE(ui_->_window_visible_for_tests());
  EXPECT_EQ(ui_->_log_text_for_tests(), "Povezan Ana\nAna: prva\nAna: druga\n");
  EXPECT_EQ(ui_->_banner_text_for_tests(), "Ana trazi pristup EKRANU. Odobri samo ako ocekujes ovu vezu.");
  EXPECT_EQ(ui_->_status_text_for_tests(), "ID 123 456 789  ·  povezan Ana");
}

TEST_F(HostUITest, EntrySendsStrippedTextOnly) {
  // Whitespace-only input sends and logs nothing; other input is stripped at both ends, so "
  // dobar dan\t" is sent as "dobar dan" and logged with the "Ja: " prefix. with_button selects the
  // send button instead of Enter.
  const struct {
    const char* typed;
    bool with_button;
    std::vector<std::string> sent;
    const char* log;
  } cases[] = {
      {"   ", false, {}, ""},
      {" \t ", true, {}, ""},
      {" hi ", false, {"hi"}, "Ja: hi\n"},
      {"  dobar dan\t", true, {"dobar dan"}, "Ja: dobar dan\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.typed + "\"");
    {
      std::lock_guard lock(mutex_);
      sent_.clear();
    }
    // A fresh UI per case makes the log start empty.
    start();
    ASSERT_TRUE(c.with_button ? ui_->_send_button_for_tests(c.typed)
                              : ui_->_type_and_enter_for_tests(c.typed));
    EXPECT_EQ(sent(), c.sent);
    EXPECT_EQ(ui_->_log_text_for_tests(), c.log);
  }
}

TEST_F(HostUITest, BannerShowsTheLaterRequestAndAnyDecisionHidesIt) {
  // With r1 and r2 open, the banner shows r2. Pressing its Allow button decides r2, while
  // resolving the older r1 from outside also hides the banner.
  const struct {
    const char* decided;
    bool from_banner;
    std::vector<std::pair<std::string, bool>> decisions;
  } cases[] = {
      {"r2", true, {{"r2", true}}},
      {"r1", false, {{"r1", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decided);
    {
      std::lock_guard lock(mutex_);
      decisions_.clear();
    }
    start();
    ui_->request_access("r1", "files");
    ui_->request_access("r2", "control");
    EXPECT_EQ(ui_->_banner_text_for_tests(),
              "Korisnik trazi pristup MIŠU I TASTATURI. Odobri samo ako ocekujes ovu vezu.");
    if (c.from_banner)
      ASSERT_TRUE(ui_->_press_banner_button_for_tests(true));
    else
      ui_->resolve(c.decided, false);
    EXPECT_EQ(ui_->_banner_text_for_tests(), std::nullopt);
    EXPECT_EQ(decisions(), c.decisions);
  }
}

// Lines already logged keep their old language, while the status line, the tray menu and new log
// lines use the new one.
TEST_F(HostUITest, LanguageSwitchReachesStatusLineAndTrayButNotTheLog) {
  start();
  ui_->set_peer("Ana");
  EXPECT_EQ(ui_->_status_text_for_tests(), "ID 123 456 789  ·  povezan Ana");

  ASSERT_TRUE(jezik::postavi("en"));
  // The UI takes up the language change without a call from the test, so the check polls until the
  // status line changes.
  EXPECT_TRUE(
      eventually([&] { return ui_->_status_text_for_tests() == "ID 123 456 789  ·  connected Ana"; }));
  EXPECT_TRUE(eventually([&] { return menu().back() == "Exit"; }));
  EXPECT_THAT(menu(), ElementsAre("(Zemrix ID: 123 456 789)", "(Password: none (asks for approval))",
                                  "(Connected: Ana)", "---", "Open chat", "---", "Exit"));
  EXPECT_EQ(ui_->_log_text_for_tests(), "Povezan Ana\n");

  ui_->set_peer(std::nullopt);
  EXPECT_EQ(ui_->_status_text_for_tests(), "ID 123 456 789  ·  nobody is connected");
  EXPECT_EQ(ui_->_log_text_for_tests(), "Povezan Ana\nConnection closed\n");
}

// ---- threads and lifetime ------------------------------------------------------------------

// With GTK's loop already running on another thread (the desktop window), the window and
// the tray join it, and stopping leaves that loop running.
TEST_F(HostUITest, JoinsAGtkLoopThatAlreadyRuns) {
  // The loop runs on the default main context, which the UI is expected to join.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::promise<std::thread::id> running;
  std::thread desktop([&] {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // The idle callback first runs once the loop is dispatching, so the reported ID proves the
    // loop is running.
    g_idle_add(
        [](gpointer data) {
          static_cast<std::promise<std::thread::id>*>(data)->set_value(std::this_thread::get_id());
          return G_SOURCE_REMOVE;
        },
        &running);
    g_main_loop_run(loop);
  });
  // This blocks until the loop runs, so start() finds a loop that is already running.
  const std::thread::id desktop_thread = running.get_future().get();

  start();
  std::thread::id gui_thread;
  ASSERT_TRUE(ui_->_run_on_gui_for_tests([&] { gui_thread = std::this_thread::get_id(); }));
  // GUI work must run on the desktop thread rather than on a thread of the UI's own.
  EXPECT_EQ(gui_thread, desktop_thread);
  ui_->add_chat("Ana", "zdravo");
  EXPECT_TRUE(ui_->_window_visible_for_tests());
  EXPECT_EQ(menu().back(), "Izlaz");

  // Destroying the UI stops the tray, but the loop must keep running; the test quits it itself.
  ui_.reset();
  {
    std::lock_guard lock(tray_->mutex);
    EXPECT_TRUE(tray_->stopped);
  }
  EXPECT_TRUE(g_main_loop_is_running(loop));
  g_main_loop_quit(loop);
  desktop.join();
  g_main_loop_unref(loop);
}

TEST_F(HostUITest, StopEndsTheWindowAndTheTrayAndTekuciFollowsTheLatest) {
  // No HostUI is current before the first one is constructed.
  EXPECT_EQ(TEKUCI(), nullptr);
  start();
  HostUI* first = ui_.get();
  EXPECT_EQ(TEKUCI(), first);
  sync();
  // The tray counts as stopped as soon as stop() returns, since it is checked right after without
  // waiting.
  ui_->stop();
  {
    std::lock_guard lock(tray_->mutex);
    EXPECT_TRUE(tray_->stopped);
  }
  // After stop(), the GUI thread eventually refuses new work.
  EXPECT_TRUE(eventually([&] { return !ui_->_run_on_gui_for_tests([] {}); }));
  ui_->add_chat("Ana", "kasno");  // after stop: queued, never shown, no harm

  // Constructing a HostUI with null callbacks and without start() already makes it current.
  auto second = std::make_unique<HostUI>("987 654 321", false, nullptr, nullptr, nullptr);
  EXPECT_EQ(TEKUCI(), second.get());
  second.reset();
  // Destroying the latest UI leaves none current, even though the first UI is still alive.
  EXPECT_EQ(TEKUCI(), nullptr);
}

}  // namespace
}  // namespace zemrix::hostui
