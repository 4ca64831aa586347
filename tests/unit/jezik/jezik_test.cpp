/*
 * Tests the jezik language choice, stored as a code in HOME/.config/zemrix/jezik.txt, and the tr
 * lookup through the EN table. Each test gets a temporary HOME, a cleared cache and an injected
 * steady clock that moves only when now_ is changed, so cache expiry can be stepped to the
 * millisecond. zapamcen reads the file on every call. jezik and tr use a cached value that is
 * refreshed from the file after two seconds, or set at once by postavi.
 */
#include "jezik/jezik.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using namespace zemrix;
using namespace std::chrono_literals;

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every test gets a private HOME, a fresh cache and a clock that moves only when told.
class JezikTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // setenv changes HOME for the whole process, so the old value, or its absence, is saved here
    // and put back in TearDown.
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    std::string pattern = (fs::temp_directory_path() / "jezik-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    setenv("HOME", home_.c_str(), 1);
    // The lambda captures this and returns now_, so moving now_ moves the module's clock. TearDown
    // replaces it with nullptr before the fixture the lambda refers to is destroyed.
    jezik::_use_clock_for_tests([this] { return now_; });
    // The reset comes after the clock swap, so no value cached by an earlier test or the real
    // clock survives.
    jezik::_reset_cache_for_tests();
  }
  void TearDown() override {
    jezik::_use_clock_for_tests(nullptr);
    jezik::_reset_cache_for_tests();
    if (saved_home_)
      setenv("HOME", saved_home_->c_str(), 1);
    else
      unsetenv("HOME");
    fs::remove_all(home_);
  }

  fs::path file() const { return home_ / ".config" / "zemrix" / "jezik.txt"; }
  // What another process of the program would do.
  void store(const std::string& content) const {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << content;
  }

  fs::path home_;
  std::optional<std::string> saved_home_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point(1000s);
};

TEST_F(JezikTest, NothingStoredMeansMontenegrinAndUnchangedTexts) {
  EXPECT_EQ(jezik::zapamcen(), std::nullopt);
  EXPECT_EQ(jezik::jezik(), "me");
  // With "me" in force, tr returns each table key unchanged.
  for (const auto& [montenegrin, english] : jezik::EN) EXPECT_EQ(jezik::tr(montenegrin), montenegrin);
}

TEST_F(JezikTest, StoredValueIsTrimmedLowerCasedAndChecked) {
  const struct {
    const char* content;
    std::optional<std::string> remembered;
    const char* in_force;
  } cases[] = {
      {" EN ", "en", "en"},   {"en\n", "en", "en"},      {"\tMe\r\n", "me", "me"},
      {"de", std::nullopt, "me"}, {"", std::nullopt, "me"}, {"e n", std::nullopt, "me"},
      {"english", std::nullopt, "me"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("stored \"") + c.content + "\"");
    store(c.content);
    // Without this reset, jezik would return the value cached in the previous case rather than
    // read the newly stored content.
    jezik::_reset_cache_for_tests();
    EXPECT_EQ(jezik::zapamcen(), c.remembered);
    EXPECT_EQ(jezik::jezik(), c.in_force);
  }
}

TEST_F(JezikTest, UnreadableStoreGivesNothing) {
  // A folder at the file's path cannot be read as text and is treated the same as nothing stored.
  fs::create_directories(file());  // a folder where the file should be
  EXPECT_EQ(jezik::zapamcen(), std::nullopt);
  EXPECT_EQ(jezik::jezik(), "me");
}

TEST_F(JezikTest, PostaviWritesOnlyKnownCodes) {
  const struct {
    std::optional<std::string> choice;
    bool written;
    const char* content;
  } cases[] = {
      {" En", true, "en"}, {"ME\n", true, "me"}, {"fr", false, nullptr},
      {std::nullopt, false, nullptr}, {"", false, nullptr}, {"e", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice.value_or("<absent>"));
    // Removing all of .config checks that postavi creates the missing folders itself.
    fs::remove_all(home_ / ".config");
    // Accepted choices are written trimmed and lowercased, with no newline. Refused ones,
    // including an absent choice, leave no file behind.
    EXPECT_EQ(jezik::postavi(c.choice), c.written);
    if (c.written)
      EXPECT_EQ(read_text(file()), c.content);
    else
      EXPECT_FALSE(fs::exists(file()));
  }
}

TEST_F(JezikTest, RefusedChoiceKeepsTheStoredOne) {
  ASSERT_TRUE(jezik::postavi("en"));
  EXPECT_FALSE(jezik::postavi("fr"));
  EXPECT_EQ(read_text(file()), "en");
  EXPECT_EQ(jezik::jezik(), "en");
}

TEST_F(JezikTest, EnglishTranslatesKnownTextsOnly) {
  ASSERT_TRUE(jezik::postavi("en"));
  EXPECT_EQ(jezik::tr("Izlaz"), "Exit");
  EXPECT_EQ(jezik::tr("Prenos"), "Prenos");
  EXPECT_EQ(jezik::tr(""), "");
  // Entries are matched exactly: the plain-z spelling of the short request text has none.
  EXPECT_EQ(jezik::tr("{} trazi pristup {}"), "{} trazi pristup {}");
  EXPECT_EQ(jezik::tr("{} tra\xC5\xBEi pristup {}"), "{} is requesting access to {}");
  EXPECT_EQ(jezik::tr("izlaz"), "izlaz");
}

TEST_F(JezikTest, EveryEnglishEntryIsReachableAndEncodedAsUtf8) {
  ASSERT_TRUE(jezik::postavi("en"));
  // The table has exactly 29 entries, so adding or removing one must change this count.
  EXPECT_EQ(jezik::EN.size(), 29u);
  for (const auto& [montenegrin, english] : jezik::EN) {
    EXPECT_FALSE(english.empty()) << montenegrin;
    EXPECT_EQ(jezik::tr(montenegrin), english);
  }
  // The diacritics and the middle dot (U+00B7) spelled out byte by byte.
  EXPECT_EQ(jezik::tr("MI\xC5\xA0U I TASTATURI"), "MOUSE AND KEYBOARD");
  EXPECT_EQ(jezik::tr("Po\xC5\xA1" "alji"), "Send");
  EXPECT_EQ(jezik::tr("ID {}  \xC2\xB7  niko nije povezan"), "ID {}  \xC2\xB7  nobody is connected");
  EXPECT_EQ(jezik::tr("ID {}  \xC2\xB7  povezan {}"), "ID {}  \xC2\xB7  connected {}");
}

TEST_F(JezikTest, OtherProcessChoiceShowsOnlyWhenTheCacheExpires) {
  store("me");
  EXPECT_EQ(jezik::jezik(), "me");
  store("en");
  EXPECT_EQ(jezik::zapamcen(), "en") << "zapamcen reads the store on every call";
  // 1999 ms after the first read, the cached "me" still holds for both jezik and tr. At 2000 ms
  // the cache is refreshed and the other process's "en" takes effect.
  now_ += 1999ms;
  EXPECT_EQ(jezik::jezik(), "me");
  EXPECT_EQ(jezik::tr("Izlaz"), "Izlaz");
  now_ += 1ms;
  EXPECT_EQ(jezik::jezik(), "en");
  EXPECT_EQ(jezik::tr("Izlaz"), "Exit");
}

TEST_F(JezikTest, OwnChoiceTakesEffectAtOnce) {
  EXPECT_EQ(jezik::jezik(), "me");
  // postavi updates the cache directly, so the new choice holds with no clock advance.
  ASSERT_TRUE(jezik::postavi("en"));
  EXPECT_EQ(jezik::jezik(), "en");
  ASSERT_TRUE(jezik::postavi("me"));
  EXPECT_EQ(jezik::tr("Izlaz"), "Izlaz");
}

TEST_F(JezikTest, WriteErrorIsReportedAndTheCacheKept) {
  ASSERT_TRUE(jezik::postavi("en"));
  fs::remove(file());
  fs::create_directory(file());  // the file cannot be opened for writing now

  ::testing::internal::CaptureStdout();
  const bool written = jezik::postavi("me");
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(written);
  EXPECT_EQ(output, "[jezik] nije upisan: Is a directory: " + file().string() + "\n");
  // The failed write leaves the cached "en" in force.
  EXPECT_EQ(jezik::jezik(), "en");

  fs::remove(file());
  std::ofstream(home_ / ".config" / "blocked") << "";
  // With HOME pointing at a regular file, .config cannot be created beneath it. This is a second
  // failure path, reported with the same prefix.
  setenv("HOME", (home_ / ".config" / "blocked").c_str(), 1);  // a file where a folder must be
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(jezik::postavi("me"));
  EXPECT_THAT(::testing::internal::GetCapturedStdout(),
              ::testing::StartsWith("[jezik] nije upisan: "));
  EXPECT_EQ(jezik::jezik(), "en");
}

}  // namespace
