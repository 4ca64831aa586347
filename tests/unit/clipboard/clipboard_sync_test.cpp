// ClipboardSync against a real X server, with xclip as the local user who copies
// and pastes.
#include "clipboard/clipboard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "clipboard/x_clipboard_support.h"

namespace zemrix::clipboard {
namespace {

using namespace zemrix::test;
namespace fs = std::filesystem;

const auto* const private_display = ::testing::AddGlobalTestEnvironment(new PrivateDisplay);

std::string file_uri(const std::string& path) {
  std::string uri = "file://";
  for (unsigned char c : path) {
    char escaped[4];
    std::snprintf(escaped, sizeof escaped, "%%%02X", c);
    uri += std::isalnum(c) || std::string_view("/-._~").find(static_cast<char>(c)) !=
                                  std::string_view::npos
               ? std::string(1, static_cast<char>(c))
               : std::string(escaped);
  }
  return uri;
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// What a callback received, in order.
template <class T>
class Inbox {
 public:
  void push(const T& value) {
    std::lock_guard lock(mutex_);
    items_.push_back(value);
    arrived_.notify_all();
  }

  // The next item; nothing when none arrives within `limit`.
  std::optional<T> next(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, limit, [&] { return !items_.empty(); })) return std::nullopt;
    T value = items_.front();
    items_.pop_front();
    return value;
  }

  bool empty() {
    std::lock_guard lock(mutex_);
    return items_.empty();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<T> items_;
};

class ClipboardSyncTest : public ::testing::Test {
 protected:
  void TearDown() override {
    sync_.reset();
    owners_.clear();
    fs::remove_all(dir_);
  }

  ClipboardSync& start_sync(bool enabled = true) {
    sync_ = std::make_unique<ClipboardSync>(
        [this](const std::string& text) { texts_.push(text); },
        [this](const std::vector<std::string>& paths) { files_.push(paths); });
    sync_->start();
    sync_->set_enabled(enabled);
    return *sync_;
  }

  // The local user copies `data` as `target`.
  void copy(const std::string& data, const std::string& target = UTF8_STRING) {
    owners_.push_back(std::make_unique<XclipOwner>(target, data));
  }

  // As a file manager's Copy puts them: "copy" and one file URI a line.
  void copy_files(const std::vector<std::string>& paths) {
    std::string list = "copy";
    for (const auto& path : paths) list += "\n" + file_uri(path);
    copy(list, GNOME_COPIED);
  }

  // Returns once a whole poll has looked at the clipboard as it is now.
  void settle(const ClipboardSync& sync) {
    const auto start = sync._polls_done();
    ASSERT_TRUE(eventually([&] { return sync._polls_done() >= start + 2; }));
  }
  void settle() { settle(*sync_); }

  std::string make_file(const std::string& name) {
    const fs::path path = fs::path(dir_) / name;
    std::ofstream(path) << name;
    return path.string();
  }

  Inbox<std::string> texts_;
  Inbox<std::vector<std::string>> files_;
  std::vector<std::unique_ptr<XclipOwner>> owners_;
  std::unique_ptr<ClipboardSync> sync_;
  std::string dir_ = [] {
    std::string pattern = ::testing::TempDir() + "ostava-XXXXXX";
    return std::string(::mkdtemp(pattern.data()));
  }();
};

TEST_F(ClipboardSyncTest, TextTravelsBothWays) {
  struct Case {
    std::string local;   // copied here, must reach the peer
    std::string remote;  // from the peer, must be pasted here
  };
  const Case cases[] = {
      {"kratak tekst", "odgovor"},
      {"Čaša ćevapa — Ђорђе 日本語 😀", "Ŝ ŧ ⌘ 🎉 naše\nnovi red"},
      // MAX_CHARS code points in 300 KB and 200 KB: both directions in several pieces.
      {repeated("€", MAX_CHARS), repeated("ж", MAX_CHARS)},
  };
  auto& sync = start_sync();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local.substr(0, 20));
    copy(c.local);
    EXPECT_EQ(texts_.next(), c.local);

    EXPECT_TRUE(sync.apply_remote(c.remote));
    EXPECT_EQ(xclip_read(UTF8_STRING), c.remote);
  }
}

TEST_F(ClipboardSyncTest, OlderTextTargetsServeBothWays) {
  auto& sync = start_sync();
  copy("caf\xE9 cr\xE8me", "STRING");  // ISO 8859-1 only
  EXPECT_EQ(texts_.next(), "café crème");

  ASSERT_TRUE(sync.apply_remote("café ✓"));
  EXPECT_EQ(xclip_read("TEXT"), "café ✓");
  EXPECT_EQ(xclip_read("text/plain;charset=utf-8"), "café ✓");
  EXPECT_EQ(xclip_read("STRING"), "caf\xE9 ?");
}

TEST_F(ClipboardSyncTest, LargeTextReachesAnotherReaderWhole) {
  // A second synchronisation in the same process reads the text this process owns.
  auto& writer = start_sync();
  Inbox<std::string> seen;
  ClipboardSync reader([&](const std::string& text) { seen.push(text); });
  reader.start();
  reader.set_enabled(true);
  const std::string text = repeated("ćao 😀 ", MAX_CHARS / 6);
  ASSERT_TRUE(writer.apply_remote(text));
  EXPECT_EQ(seen.next(), text);
  reader.stop();
}

TEST_F(ClipboardSyncTest, WritesFromSeveralThreadsAtOnceAllSucceed) {
  auto& sync = start_sync();
  std::vector<std::string> texts;
  for (int i = 0; i < 8; ++i) texts.push_back("upis " + std::to_string(i));
  std::vector<char> written(texts.size());
  std::vector<std::thread> writers;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    writers.emplace_back([&, i] { written[i] = sync.apply_remote(texts[i]); });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_THAT(written, ::testing::Each(true));
  EXPECT_THAT(texts, ::testing::Contains(xclip_read(UTF8_STRING).value_or("")));
}

TEST_F(ClipboardSyncTest, StartupTextIsNotSentButTheNextChangeIs) {
  copy("prije sesije");
  settle(start_sync());
  copy("poslije");
  EXPECT_EQ(texts_.next(), "poslije");
}

TEST_F(ClipboardSyncTest, RepeatedAndEmptyTextsAreNotSent) {
  start_sync();
  copy("isto");
  EXPECT_EQ(texts_.next(), "isto");
  copy("isto");
  settle();
  copy("");
  settle();
  owners_.clear();  // no owner at all
  settle();
  copy("drugo");
  EXPECT_EQ(texts_.next(), "drugo");
}

TEST_F(ClipboardSyncTest, TextsLongerThanMaxCharsAreNeitherSentNorWritten) {
  auto& sync = start_sync();
  const std::string too_long = repeated("x", MAX_CHARS + 1);
  copy(too_long);
  settle();
  copy(repeated("ž", 500000));  // 1 MB, read only as far as needed to see it is too long
  settle();
  copy("kratko");
  EXPECT_EQ(texts_.next(), "kratko");

  EXPECT_FALSE(sync.apply_remote(too_long));
  EXPECT_FALSE(sync.apply_remote(""));
  EXPECT_EQ(xclip_read(UTF8_STRING), "kratko");
  const std::string longest = repeated("y", MAX_CHARS);
  EXPECT_TRUE(sync.apply_remote(longest));
  EXPECT_EQ(xclip_read(UTF8_STRING), longest);
}

TEST_F(ClipboardSyncTest, PeerTextIsNotEchoedUntilItsEchoWasSwallowed) {
  auto& sync = start_sync();
  ASSERT_TRUE(sync.apply_remote("od gosta"));
  settle();
  copy("lokalno");
  EXPECT_EQ(texts_.next(), "lokalno");
  // The first time the peer's text shows up again is its echo.
  copy("od gosta");
  settle();
  copy("treće");
  EXPECT_EQ(texts_.next(), "treće");
  copy("od gosta");
  EXPECT_EQ(texts_.next(), "od gosta");
}

TEST_F(ClipboardSyncTest, NothingIsSentWhileDisabled) {
  auto& sync = start_sync(false);
  copy("za vrijeme pauze");
  settle();
  EXPECT_TRUE(texts_.empty());
  sync.set_enabled(true);
  EXPECT_EQ(texts_.next(), "za vrijeme pauze");

  // A text that is back to the one seen last before the pause is not sent.
  sync.set_enabled(false);
  copy("prolazno");
  settle();
  copy("za vrijeme pauze");
  settle();
  sync.set_enabled(true);
  settle();
  copy("kraj");
  EXPECT_EQ(texts_.next(), "kraj");
}

TEST_F(ClipboardSyncTest, FailingCallbackIsReportedAndPollingGoesOn) {
  Inbox<std::string> seen;
  ClipboardSync sync([&](const std::string& text) {
    seen.push(text);
    if (text == "kvar") throw std::runtime_error("red je zatvoren");
  });
  sync.start();
  sync.set_enabled(true);
  ::testing::internal::CaptureStdout();
  copy("kvar");
  EXPECT_EQ(seen.next(), "kvar");
  copy("dalje");
  EXPECT_EQ(seen.next(), "dalje");
  sync.stop();
  EXPECT_THAT(::testing::internal::GetCapturedStdout(),
              ::testing::HasSubstr("[clipboard] slanje nije uspjelo: red je zatvoren\n"));
}

TEST_F(ClipboardSyncTest, NoCallbackRunsAfterStop) {
  auto& sync = start_sync();
  copy("prvi");
  EXPECT_EQ(texts_.next(), "prvi");
  sync.stop();
  copy("poslije zaustavljanja");
  const auto polls = sync._polls_done();
  std::this_thread::sleep_for(2 * POLL_INTERVAL);
  EXPECT_EQ(sync._polls_done(), polls);
  EXPECT_TRUE(texts_.empty());
}

TEST_F(ClipboardSyncTest, LocalFileCopiesAreReported) {
  const auto a = make_file("a.txt"), b = make_file("b.txt"), c = make_file("c.txt");
  copy_files({a});
  start_sync();
  settle();
  copy_files({a, dir_, b});
  EXPECT_EQ(files_.next(), (std::vector<std::string>{a, b}));
  copy_files({a, b});  // the same list again
  settle();
  copy("samo tekst");
  EXPECT_EQ(texts_.next(), "samo tekst");
  copy_files({c});
  EXPECT_EQ(files_.next(), (std::vector<std::string>{c}));
  EXPECT_TRUE(files_.empty());
}

TEST_F(ClipboardSyncTest, PeerFilesAreNeverOfferedBack) {
  const auto a = make_file("a.txt"), b = make_file("b c.txt"), c = make_file("č.txt");
  auto& sync = start_sync();
  ASSERT_TRUE(sync.apply_remote_files({a, b, dir_ + "/nema"}));
  EXPECT_EQ(xclip_read(GNOME_COPIED), "copy\nfile://" + a + "\nfile://" + dir_ + "/b%20c.txt");
  settle();
  copy_files({c});
  EXPECT_EQ(files_.next(), (std::vector<std::string>{c}));
  // The local user copies exactly the peer's files again.
  copy_files({a, b});
  settle();
  copy_files({c});
  EXPECT_EQ(files_.next(), (std::vector<std::string>{c}));

  EXPECT_FALSE(sync.apply_remote_files({dir_ + "/nema", dir_}));
}

}  // namespace
}  // namespace zemrix::clipboard
