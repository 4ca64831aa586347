/*
 * Tests a tray icon published over the StatusNotifierItem protocol to a fake watcher. The make
 * helper creates the icon on the GUI thread, the watcher records its registration, and tests read
 * item properties and the menu and click entries through the watcher. gradient builds pictures and
 * read_png reads back the PNG the icon writes into its IconThemePath folder, so pixels can be
 * compared exactly. Clicks records which menu handlers ran and on which thread. Further tests
 * cover refusal without a session bus or host, rejection of bad input, and update and stop from
 * other threads, including calls made after stop.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tray/fake_services.h"
#include "tray/tray.h"

namespace zemrix::tray::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A picture in which every pixel differs from its neighbours in every channel, so that
// swapped channels, rows or columns show.
Picture gradient(int width, int height, std::uint8_t blue) {
  // Pixels are appended row by row, four bytes each, so rgba ends with width*height*4 bytes. For
  // example, gradient(64, 64, 200) at x=2, y=1 gives (6, 3, 200, 253). Widths up to 64 keep x*3
  // below 256, so no value wraps.
  Picture picture{width, height, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      picture.rgba.insert(picture.rgba.end(), {static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y * 3), blue,
                                               static_cast<std::uint8_t>(255 - x)});
    }
  }
  return picture;
}

// The RGBA pixels of a PNG file, or nothing when it cannot be read.
std::optional<Picture> read_png(const fs::path& file) {
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_file(file.c_str(), nullptr));
  // Images without an alpha channel are treated as unreadable, because a Picture always holds four
  // bytes per pixel.
  if (!pixbuf || !gdk_pixbuf_get_has_alpha(pixbuf.get())) return std::nullopt;
  Picture picture{gdk_pixbuf_get_width(pixbuf.get()), gdk_pixbuf_get_height(pixbuf.get()), {}};
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  for (int y = 0; y < picture.height; ++y) {
    // Rows may be padded to the rowstride, so each row copies only width*4 bytes from its own
    // start.
    const guchar* row = pixels + static_cast<std::size_t>(y) * gdk_pixbuf_get_rowstride(pixbuf.get());
    picture.rgba.insert(picture.rgba.end(), row, row + picture.width * 4);
  }
  return picture;
}

// An empty optional, meaning the file could not be read, is never the same as any picture.
bool same(const std::optional<Picture>& a, const Picture& b) {
  return a && a->width == b.width && a->height == b.height && a->rgba == b.rgba;
}

// Which menu handlers ran, and on which thread.
class Clicks {
 public:
  std::function<void()> on(std::string what) {
    // what is captured by value, so the label outlives the call to on.
    return [this, what] {
      std::lock_guard lock(mutex_);
      seen_.emplace_back(what, std::this_thread::get_id());
    };
  }
  std::vector<std::string> wait_for(std::size_t count) {
    EXPECT_TRUE(eventually([&] { return names().size() >= count; })) << "fewer than " << count << " clicks";
    return names();
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, thread] : seen_) names.push_back(name);
    return names;
  }
  // Also true when nothing was recorded.
  bool all_on(std::thread::id thread) const {
    std::lock_guard lock(mutex_);
    for (const auto& seen : seen_) {
      if (seen.second != thread) return false;
    }
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::thread::id>> seen_;
};

// MenuItem's fields are label, enabled, separator flag and click handler, in that order.
MenuItem entry(std::string label, bool enabled, std::function<void()> on_click = {}) {
  return MenuItem{std::move(label), enabled, false, std::move(on_click)};
}
MenuItem separator() { return MenuItem{"", false, true, {}}; }

// Label, enabled, separator of each menu entry as the host sees it.
std::vector<std::string> described(const std::vector<FakeStatusNotifierWatcher::Entry>& entries) {
  std::vector<std::string> lines;
  for (const auto& e : entries) {
    if (!e.visible) lines.push_back("(hidden)");
    lines.push_back(e.separator ? std::string("---") : e.label + (e.enabled ? "" : " (disabled)"));
  }
  return lines;
}

class TrayIconTest : public ::testing::Test {
 protected:
  void SetUp() override { desktop(); }

  // make_tray_icon on the GUI thread, as its callers do.
  static std::unique_ptr<TrayIcon> make(const std::string& name, const Picture& picture, std::vector<MenuItem> menu) {
    // run blocks until the GUI thread has executed the lambda, so capturing by reference is sound,
    // and its result is returned here.
    return desktop().gui->run([&] { return make_tray_icon(name, "Zemrix Remote", picture, std::move(menu)); });
  }

  // The menu once the host can read it (the menu joins the bus a moment after the item).
  static std::vector<std::string> menu_of(FakeStatusNotifierWatcher& watcher,
                                          const FakeStatusNotifierWatcher::Registration& item,
                                          std::vector<FakeStatusNotifierWatcher::Entry>* entries = nullptr,
                                          std::size_t expected_size = 0) {
    std::vector<FakeStatusNotifierWatcher::Entry> read;
    // watcher.menu throws while the menu is not yet on the bus, so each attempt is retried. An
    // expected_size of 0 accepts the first successful read. The result of eventually is ignored,
    // so on timeout the last read, possibly empty, goes to the caller's matcher, which then shows
    // what was found.
    eventually([&] {
      try {
        read = watcher.menu(item);
        return read.size() == expected_size || expected_size == 0;
      } catch (const std::runtime_error&) {
        return false;
      }
    });
    if (entries) *entries = read;
    return described(read);
  }
};

TEST(NoSessionBusDeathTest, NeitherFacilityIsOffered) {
  // A process of its own: a process that has reached a session bus keeps its connection.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Returns "offered" when construction succeeds, which fails the exit regex.
  const auto refusal = [](const std::function<void()>& make) -> std::string {
    try {
      make();
      return "offered";
    } catch (const std::runtime_error& e) {
      return e.what();
    }
  };
  // The child points the session bus at a socket that does not exist. Both factories must refuse
  // with the same message, and both results are printed to stderr for the regex. Exit code 0 shows
  // the child neither crashed nor aborted.
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zemrix-test-bus", 1);
        const std::string notifier = refusal([] { make_notifier("Zemrix Remote"); });
        const std::string tray =
            refusal([] { make_tray_icon("zemrix-agent", "Zemrix Remote", gradient(4, 4, 0), {}); });
        std::fprintf(stderr, "notifier: %s | tray: %s\n", notifier.c_str(), tray.c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "notifier: D-Bus sesija nije dostupna.* \\| tray: D-Bus sesija nije dostupna");
}

TEST_F(TrayIconTest, RefusedWithoutStatusNotifierHost) {
  struct Case {
    const char* name;
    std::optional<bool> watcher_with_host;  // nothing: no watcher at all
    const char* reason;
  };
  const std::vector<Case> cases{
      {"no watcher on the bus", std::nullopt, "org.kde.StatusNotifierWatcher"},
      {"a watcher without a host", false, "StatusNotifier domacin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<FakeStatusNotifierWatcher> watcher;
    // The watcher is constructed with the host flag, and only when the case asks for one.
    if (c.watcher_with_host) watcher.emplace(*c.watcher_with_host);
    try {
      make("zemrix-agent", gradient(64, 64, 0), {entry("Izlaz", true)});
      ADD_FAILURE() << "a tray icon without a host";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.reason));
    }
    // A refused icon must leave no registration behind on the watcher.
    if (watcher) EXPECT_TRUE(watcher->registrations().empty());
  }
}

TEST_F(TrayIconTest, RejectsBadInput) {
  FakeStatusNotifierWatcher watcher(true);
  struct Case {
    const char* name;
    std::string icon_name;
    Picture picture;
  };
  // 8*8*4-1 is 255 bytes where 256 are needed, so a single missing byte is enough to reject the
  // picture.
  const std::vector<Case> cases{
      {"empty name", "", gradient(8, 8, 0)},
      {"no pixels", "zemrix-agent", Picture{0, 0, {}}},
      {"fewer bytes than pixels", "zemrix-agent", Picture{8, 8, std::vector<std::uint8_t>(8 * 8 * 4 - 1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(make(c.icon_name, c.picture, {}), std::invalid_argument);
  }
  EXPECT_TRUE(watcher.registrations().empty());
}

TEST_F(TrayIconTest, PublishesPictureTitleAndMenuAndRunsClicks) {
  FakeStatusNotifierWatcher watcher(true);
  Clicks clicks;
  const Picture picture = gradient(64, 64, 200);
  const auto icon = make("zemrix-agent", picture,
                         {entry("Zemrix ID: 123 456 789", false, clicks.on("disabled")), separator(),
                          entry("Otvori chat", true, clicks.on("chat")), entry("Izlaz", true, clicks.on("exit"))});

  const auto item = watcher.wait_for_item();
  EXPECT_EQ(watcher.item_string(item, "Id"), "zemrix-agent");
  EXPECT_EQ(watcher.item_string(item, "Title"), "Zemrix Remote");
  EXPECT_EQ(watcher.item_string(item, "Status"), "Active");

  // The picture, as a host finds it: IconName in the folder IconThemePath.
  const fs::path folder = watcher.item_string(item, "IconThemePath");
  const std::string icon_name = watcher.item_string(item, "IconName");
  // The picture folder is made directly inside XDG_RUNTIME_DIR and must be readable only by its
  // owner (mode 0700).
  EXPECT_EQ(folder.parent_path(), fs::path(std::getenv("XDG_RUNTIME_DIR")));
  struct stat folder_state {};
  ASSERT_EQ(::stat(folder.c_str(), &folder_state), 0);
  EXPECT_EQ(folder_state.st_mode & 0777, 0700u);
  // A host finds the file as IconName plus ".png" inside IconThemePath.
  EXPECT_TRUE(same(read_png(folder / (icon_name + ".png")), picture));

  std::vector<FakeStatusNotifierWatcher::Entry> entries;
  EXPECT_THAT(menu_of(watcher, item, &entries, 4),
              ElementsAre("Zemrix ID: 123 456 789 (disabled)", "---", "Otvori chat", "Izlaz"));
  ASSERT_EQ(entries.size(), 4u);

  // Clicks arrive in order: once "chat" is seen, the disabled entry's click is handled too.
  watcher.click(item, entries[0].id);
  watcher.click(item, entries[2].id);
  // Only "chat" is recorded: clicking the disabled entry runs no handler.
  EXPECT_THAT(clicks.wait_for(1), ElementsAre("chat"));
  EXPECT_TRUE(clicks.all_on(desktop().gui->id()));
}

TEST_F(TrayIconTest, UpdateAndStopFromAnotherThread) {
  FakeStatusNotifierWatcher watcher(true);
  Clicks clicks;
  auto icon = make("zemrix-agent", gradient(64, 64, 10),
                   {entry("Niko nije povezan", false), separator(), entry("Izlaz", true, clicks.on("old exit"))});
  const auto item = watcher.wait_for_item();
  const fs::path folder = watcher.item_string(item, "IconThemePath");
  const std::string first_icon = watcher.item_string(item, "IconName");
  menu_of(watcher, item, nullptr, 3);

  const Picture connected = gradient(64, 64, 250);
  std::thread([&] {
    EXPECT_NO_THROW(icon->update(Picture{3, 3, {}}, {}));  // a bad picture is dropped, not thrown
    icon->update(connected, {entry("Povezan: Ana", false), entry("Dozvoli pristup EKRANU", true, clicks.on("allow")),
                             entry("Odbij pristup EKRANU", true, clicks.on("deny")), separator(),
                             entry("Izlaz", true, clicks.on("exit"))});
  }).join();

  std::string second_icon = first_icon;
  // The assignment inside the lambda keeps the last name read, and polling ends once IconName
  // differs from the first one.
  ASSERT_TRUE(eventually([&] { return (second_icon = watcher.item_string(item, "IconName")) != first_icon; }));
  EXPECT_TRUE(same(read_png(folder / (second_icon + ".png")), connected));
  EXPECT_FALSE(fs::exists(folder / (first_icon + ".png")));  // the replaced picture is gone

  std::vector<FakeStatusNotifierWatcher::Entry> entries;
  EXPECT_THAT(menu_of(watcher, item, &entries, 5),
              ElementsAre("Povezan: Ana (disabled)", "Dozvoli pristup EKRANU", "Odbij pristup EKRANU", "---", "Izlaz"));
  ASSERT_EQ(entries.size(), 5u);
  watcher.click(item, entries[1].id);
  EXPECT_THAT(clicks.wait_for(1), ElementsAre("allow"));
  EXPECT_TRUE(clicks.all_on(desktop().gui->id()));

  std::thread([&] { icon->stop(); }).join();
  // stop may remove the folder after it returns, hence the polling.
  EXPECT_TRUE(eventually([&] { return !fs::exists(folder); })) << "the picture folder stays after stop";
  EXPECT_THROW(watcher.item_property(item, "Status"), std::runtime_error);  // the item left the bus
  // After stop, update and a second stop must not throw, recreate the folder or register the item
  // again. The count taken here lets the last line confirm that no registration was added.
  const auto registrations = watcher.registrations().size();
  std::thread([&] {
    EXPECT_NO_THROW(icon->update(connected, {entry("Izlaz", true)}));
    EXPECT_NO_THROW(icon->stop());
  }).join();
  icon.reset();
  desktop().gui->run([] {});  // what the update queued for the GUI thread has run by now
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(watcher.registrations().size(), registrations);
}

}  // namespace
}  // namespace zemrix::tray::test
