// Recording stand-ins for the desktop shell's tray icon and notifier, and a private
// settings folder for every test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hostui/hostui.h"

namespace zemrix::hostui::test {

// What the tray shows now.
struct TrayRecord {
  std::mutex mutex;
  int made = 0;
  std::string name;
  std::string tooltip;
  tray::Picture picture;
  std::vector<tray::MenuItem> menu;
  bool stopped = false;
};

class FakeTray : public tray::TrayIcon {
 public:
  explicit FakeTray(std::shared_ptr<TrayRecord> record) : record_(std::move(record)) {}
  void update(const tray::Picture& picture, std::vector<tray::MenuItem> menu) override {
    std::lock_guard lock(record_->mutex);
    if (record_->stopped) return;
    record_->picture = picture;
    record_->menu = std::move(menu);
  }
  void stop() override {
    std::lock_guard lock(record_->mutex);
    record_->stopped = true;
  }

 private:
  std::shared_ptr<TrayRecord> record_;
};

struct Shown {
  std::string title;
  std::string body;
  std::optional<std::filesystem::path> logo;
  std::vector<tray::NotificationButton> buttons;
  std::function<void(const std::string&)> on_activate;  // set for notifications with buttons
  std::string tag;
};

struct NotifierRecord {
  std::mutex mutex;
  std::vector<Shown> shown;
  std::vector<std::string> withdrawn;  // tags, in order
  bool failing = false;  // every show throws

  std::vector<Shown> all() {
    std::lock_guard lock(mutex);
    return shown;
  }
  std::vector<std::string> all_withdrawn() {
    std::lock_guard lock(mutex);
    return withdrawn;
  }
};

class FakeNotifier : public tray::Notifier {
 public:
  explicit FakeNotifier(std::shared_ptr<NotifierRecord> record) : record_(std::move(record)) {}
  void show(const std::string& title, const std::string& body,
            const std::optional<std::filesystem::path>& logo) override {
    record(Shown{title, body, logo, {}, {}});
  }
  void show_with_buttons(const std::string& title, const std::string& body,
                         const std::optional<std::filesystem::path>& logo,
                         std::vector<tray::NotificationButton> buttons,
                         std::function<void(const std::string&)> on_activate, const std::string& tag) override {
    record(Shown{title, body, logo, std::move(buttons), std::move(on_activate), tag});
  }
  void withdraw(const std::string& tag) override {
    std::lock_guard lock(record_->mutex);
    record_->withdrawn.push_back(tag);
  }

 private:
  void record(Shown shown) {
    std::lock_guard lock(record_->mutex);
    if (record_->failing) throw std::runtime_error("servis ne odgovara");
    record_->shown.push_back(std::move(shown));
  }
  std::shared_ptr<NotifierRecord> record_;
};

// HOME and the data folder in a fresh temporary folder for the whole test program, so
// that the language choice and the error log never touch the user's own; GTK kept quiet.
class PrivateHome : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "hostui-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    setenv("LOCALAPPDATA", (home_ / "appdata").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("GDK_BACKEND", "x11", 1);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }
  static const std::filesystem::path& home() { return home_; }

 private:
  static inline std::filesystem::path home_;
};

// Polls `condition` until it holds or 10 s pass; for effects that come with a timer.
inline bool eventually(const std::function<bool()>& condition) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace zemrix::hostui::test
