/*
 * Tests the zastita error reporting. zapisi appends a timestamped entry to greske.log under
 * LOCALAPPDATA. start_thread runs a function on a named thread and reports any escaping exception
 * to stdout and to the log. izvjestaj formats an exception including nested ones, and _rukovalac
 * handles reports that carry no exception. The fixture points LOCALAPPDATA at a directory that
 * does not exist yet, inside a fresh temporary directory that TearDown removes.
 */
#include "zastita/zastita.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace zemrix;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Outside the anonymous namespace so that its name is visible in call chains.
[[gnu::noinline]] void fail_deep_inside() { throw std::runtime_error("disk je pun"); }

namespace {

class ZastitaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array, not a
    // literal.
    char pattern[] = "/tmp/zastita-XXXXXX";
    root_ = mkdtemp(pattern);
    // The nested directory does not exist yet, so the first entry must create the whole path.
    setenv("LOCALAPPDATA", (root_ / "nested" / "local").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path log_path() const { return root_ / "nested" / "local" / "ZemrixRemote" / "greske.log"; }
  std::string log_text() const {
    std::ifstream in(log_path(), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  fs::path root_;
};

TEST_F(ZastitaTest, FirstEntryCreatesDirectoryAndHasTheEntryLayout) {
  zastita::zapisi("prva poruka");
  zastita::zapisi("druga\nu dva reda");
  // Each entry is a newline, 60 '=' characters, a newline, a "YYYY-MM-DD HH:MM:SS" timestamp, a
  // newline, then the message as given, line breaks included, and a final newline. regex_match
  // requires the whole file to be exactly these two entries.
  std::regex entry(
      "\n={60}\n\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\nprva poruka\n"
      "\n={60}\n\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\ndruga\nu dva reda\n");
  EXPECT_TRUE(std::regex_match(log_text(), entry)) << log_text();
}

TEST_F(ZastitaTest, BackgroundThreadFailureIsPrintedLoggedAndEndsOnlyThatThread) {
  ::testing::internal::CaptureStdout();
  // join returning shows that the exception ended only the thread, while the test process carries
  // on.
  zastita::start_thread("test-nit", [] { fail_deep_inside(); }).join();
  std::string printed = ::testing::internal::GetCapturedStdout();

  EXPECT_THAT(printed, StartsWith("[greska] "));
  EXPECT_THAT(printed, HasSubstr("std::runtime_error: disk je pun\n"));
  std::string logged = log_text();
  EXPECT_THAT(logged, HasSubstr("std::runtime_error: disk je pun\n\n"));  // report ends with a line end
  EXPECT_THAT(logged, HasSubstr("fail_deep_inside"));                     // where it arose, not where caught
}

TEST_F(ZastitaTest, NestedFailureReportsBoth) {
  try {
    try {
      throw std::invalid_argument("prva");
    } catch (...) {
      std::throw_with_nested(std::runtime_error("druga"));
    }
  } catch (...) {
    std::string report = zastita::izvjestaj(std::current_exception());
    EXPECT_THAT(report, HasSubstr("druga"));
    EXPECT_THAT(report, HasSubstr("std::invalid_argument: prva"));
  }
}

TEST_F(ZastitaTest, LoopHandlerWithoutFailureLogsMessageOrNepoznatoSilently) {
  ::testing::internal::CaptureStdout();
  // With no exception pointer, the handler writes the given message, or "nepoznato" when there is
  // none, to the log and prints nothing.
  zastita::_rukovalac({nullptr, std::nullopt});
  zastita::_rukovalac({nullptr, std::string("zadatak nije dovrsen")});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_THAT(log_text(), HasSubstr("\nnepoznato\n"));
  EXPECT_THAT(log_text(), HasSubstr("\nzadatak nije dovrsen\n"));
}

TEST_F(ZastitaTest, UnwritableLogDirectoryStillPrintsAndRaisesNothing) {
  // A plain file where the directory must go makes the log impossible to create. Reporting must
  // still print and must not throw.
  std::ofstream(root_ / "blocker") << "x";  // a file where the directory should be
  setenv("LOCALAPPDATA", (root_ / "blocker").c_str(), 1);
  ::testing::internal::CaptureStdout();
  EXPECT_NO_THROW(zastita::start_thread("test-nit", [] { fail_deep_inside(); }).join());
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("disk je pun"));
}

}  // namespace
