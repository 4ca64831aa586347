/*
 * Tests receiving one file with IncomingFile into the download folder that
 * identity::set_download_dir names. The constructor checks the announced size, then creates the
 * folder and a new file under a cleaned, numbered name, never through a link. write appends each
 * piece and refuses one that would pass the announced size. finish checks the byte count and then
 * the optional sha256 digest, deleting the file if either fails. abort and the destructor delete
 * an unfinished file, and the Inbox tests cover how transfer::inbox picks the chosen folder or the
 * default one.
 */
#include "transfer/transfer.h"

#include "identity/identity.h"
#include "transfer/temp_home.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using namespace zemrix;
using transfer::IncomingFile;
using transfer::TransferError;
using zemrix::transfer_test::entries;
using zemrix::transfer_test::read_text;
using zemrix::transfer_test::TempHome;
using zemrix::transfer_test::write_text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

// TEN_BYTES_SHA is the digest paired with TEN_BYTES, and EMPTY_SHA the one used for empty content;
// the failure cases swap them to force a mismatch.
const std::string TEN_BYTES = "0123456789";
const std::string TEN_BYTES_SHA = "84d89877f0d4041efb6bf91a16f0248f2fd573e6af05c19f96bedb9f882f7882";
const std::string EMPTY_SHA = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Upper-cases a hex digest to show that finish compares digests case-sensitively, so an upper-case
// digest of the right content is refused.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Files are received into a download folder of the test's own.
class IncomingFileTest : public TempHome {
 protected:
  // The inbox folder does not exist yet; the tests below rely on IncomingFile creating it on first
  // use.
  void SetUp() override {
    TempHome::SetUp();
    inbox_ = root_ / "primljeno";
    identity::set_download_dir(inbox_.string());
  }

  fs::path inbox_;
};

TEST_F(IncomingFileTest, KeepsACompleteFileWhoseDigestMatches) {
  IncomingFile file("dokument.pdf", 10, TEN_BYTES_SHA);
  EXPECT_EQ(file.path(), inbox_ / "dokument.pdf");
  EXPECT_EQ(file.name(), "dokument.pdf");
  // An empty piece is accepted and changes nothing; received counts 3 + 0 + 7 = 10 bytes.
  EXPECT_EQ(file.write(TEN_BYTES.substr(0, 3)), std::nullopt);
  EXPECT_EQ(file.write(""), std::nullopt);
  EXPECT_EQ(file.write(TEN_BYTES.substr(3)), std::nullopt);
  EXPECT_EQ(file.received(), 10);
  EXPECT_EQ(file.finish(), std::nullopt);
  EXPECT_EQ(read_text(inbox_ / "dokument.pdf"), TEN_BYTES);
  // Masked with perms::all so only the mode bits are compared: the kept file is readable by
  // everyone and writable by its owner.
  EXPECT_EQ(fs::status(inbox_ / "dokument.pdf").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(IncomingFileTest, EmptyFileIsKept) {
  for (const std::optional<std::string>& digest : {std::optional<std::string>(), std::optional(EMPTY_SHA)}) {
    // Both no digest and the empty-content digest accept a zero-byte file with no write calls.
    IncomingFile file("prazno.txt", 0, digest);
    EXPECT_EQ(file.finish(), std::nullopt);
    EXPECT_TRUE(fs::exists(file.path()));
    EXPECT_EQ(fs::file_size(file.path()), 0u);
  }
  // The second file with the same name gets " (2)" before the extension, not after it.
  EXPECT_THAT(entries(inbox_), ElementsAre("prazno (2).txt", "prazno.txt"));
}

TEST_F(IncomingFileTest, SameNameAgainGetsTheNextNumber) {
  for (int i = 0; i < 3; ++i) {
    IncomingFile file("dokument.pdf", 1, std::nullopt);
    ASSERT_EQ(file.write("x"), std::nullopt);
    ASSERT_EQ(file.finish(), std::nullopt);
  }
  // Each further copy takes the next free number, 2 and then 3.
  EXPECT_THAT(entries(inbox_), ElementsAre("dokument (2).pdf", "dokument (3).pdf", "dokument.pdf"));
}

TEST_F(IncomingFileTest, StoresUnderTheCleanedNameInsideTheInbox) {
  IncomingFile file("../../x.txt", 0, std::nullopt);
  // The received name "../../x.txt" is stored as "_.._x.txt" directly in the inbox, so no part of
  // it leads out of the folder.
  EXPECT_EQ(file.path(), inbox_ / "_.._x.txt");
  EXPECT_EQ(file.finish(), std::nullopt);
  // Nothing new appears beside the inbox in root_, so the name did not escape it.
  EXPECT_THAT(entries(root_), ElementsAre("home", "primljeno", "settings"));
}

TEST_F(IncomingFileTest, OverflowWritesNothingOfThePieceAndAbortLeavesNoFile) {
  IncomingFile file("velik.bin", 10, std::nullopt);
  ASSERT_EQ(file.write("1234"), std::nullopt);
  // The 7-byte piece would bring the total to 11 of 10 bytes, so none of it is written and
  // received stays at 4.
  EXPECT_EQ(file.write("5678901"), "Stiglo je vise bajtova nego sto je najavljeno");
  EXPECT_EQ(file.received(), 4);
  EXPECT_EQ(read_text(file.path()), "1234");
  file.abort();
  EXPECT_THAT(entries(inbox_), IsEmpty());
  file.abort();  // a second abort is harmless
  // After abort, write and finish are misuse and throw logic_error instead of returning an error
  // text.
  EXPECT_THROW(file.write("x"), std::logic_error);
  EXPECT_THROW(file.finish(), std::logic_error);
}

struct Failure {
  const char* label;
  std::string bytes;
  std::optional<std::string> digest;
  std::string problem;
};

class FinishFailure : public IncomingFileTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(FinishFailure, ReportsTheProblemAndDeletesTheFile) {
  // Every case announces 10 bytes. The short cases report the size even when a digest is given, so
  // the byte count is checked before the digest.
  IncomingFile file("fajl.bin", 10, GetParam().digest);
  ASSERT_EQ(file.write(GetParam().bytes), std::nullopt);
  EXPECT_EQ(file.finish(), GetParam().problem);
  EXPECT_THAT(entries(inbox_), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FinishFailure,
    ::testing::Values(
        Failure{"short", "12345", std::nullopt, "Prekinut prenos: 5 od 10 bajtova"},
        Failure{"short_with_digest", "12345", TEN_BYTES_SHA, "Prekinut prenos: 5 od 10 bajtova"},
        Failure{"wrong_digest", TEN_BYTES, EMPTY_SHA, "Kontrolna suma se ne poklapa - fajl je ostecen"},
        Failure{"digest_in_upper_case", TEN_BYTES, upper(TEN_BYTES_SHA), "Kontrolna suma se ne poklapa - fajl je ostecen"},
        Failure{"altered_content", "0123456788", TEN_BYTES_SHA, "Kontrolna suma se ne poklapa - fajl je ostecen"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(IncomingFileTest, EmptyDigestMeansNoCheck) {
  IncomingFile file("bez.txt", 10, std::string());
  // An empty digest string is stored as no digest, so any 10 bytes pass finish.
  EXPECT_EQ(file.expected_sha(), std::nullopt);
  ASSERT_EQ(file.write("anything!!"), std::nullopt);
  EXPECT_EQ(file.finish(), std::nullopt);
}

TEST_F(IncomingFileTest, SizeLimitIsTwoGibibytesInclusive) {
  {
    IncomingFile largest("veliki.iso", transfer::MAX_SIZE, std::nullopt);
    // MAX_SIZE is 2048 × 1024 × 1024 = 2147483648 bytes, and a file of exactly that size is
    // accepted.
    EXPECT_EQ(largest.expected(), 2147483648LL);
    // Aborting removes the file the constructor created, so the inbox ends empty.
    largest.abort();
  }
  try {
    IncomingFile too_large("preveliki.iso", transfer::MAX_SIZE + 1, std::nullopt);
    FAIL() << "a size above the limit was accepted";
  } catch (const TransferError& e) {
    // One byte more is refused in the constructor with this message, before any file appears in
    // the inbox.
    EXPECT_STREQ(e.what(), "Fajl je veci od dozvoljenih 2048 MB");
  }
  EXPECT_THAT(entries(inbox_), IsEmpty());
}

TEST_F(IncomingFileTest, UnfinishedFileIsDeletedWhenDestroyed) {
  fs::path path;
  {
    IncomingFile file("napola.txt", 10, std::nullopt);
    path = file.path();
    ASSERT_EQ(file.write("12345"), std::nullopt);
  }
  // Leaving scope without finish deletes the half-received file.
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(IncomingFileTest, LinkPlacedInTheInboxIsNeverFollowed) {
  fs::create_directories(inbox_);
  write_text(root_ / "tudji.txt", "ne diraj");
  fs::create_symlink(root_ / "tudji.txt", inbox_ / "meta.txt");
  // One link points at an existing file outside the inbox, and the other at a file that does not
  // exist.
  fs::create_symlink(root_ / "novi.txt", inbox_ / "prazan_link.txt");

  for (const char* name : {"meta.txt", "prazan_link.txt"}) {
    IncomingFile file(name, 10, std::nullopt);
    // A working link and a dangling one both make the name count as taken, so the new file gets
    // the next number.
    EXPECT_THAT(file.name(), HasSubstr(" (2)"));
    ASSERT_EQ(file.write(TEN_BYTES), std::nullopt);
    ASSERT_EQ(file.finish(), std::nullopt);
    EXPECT_FALSE(fs::is_symlink(file.path()));
  }
  // The link target keeps its text, and the dangling target is never created.
  EXPECT_EQ(read_text(root_ / "tudji.txt"), "ne diraj");
  EXPECT_FALSE(fs::exists(root_ / "novi.txt"));
}

TEST_F(IncomingFileTest, FolderThatCannotBeCreatedIsAClearError) {
  write_text(root_ / "obican_fajl", "");
  // The chosen folder cannot exist under a regular file. With HOME also set to that file, the
  // default Downloads/Zemrix folder fails too, so the error names the default path.
  identity::set_download_dir((root_ / "obican_fajl" / "ispod").string());
  setenv("HOME", (root_ / "obican_fajl").c_str(), 1);
  try {
    IncomingFile file("a.txt", 1, std::nullopt);
    FAIL() << "the file was created at " << file.path();
  } catch (const TransferError& e) {
    EXPECT_THAT(e.what(), StartsWith("Folder za prijem fajlova se ne moze napraviti: " +
                                     (root_ / "obican_fajl" / "Downloads" / "Zemrix").string() + ": "));
  }
}

TEST_F(IncomingFileTest, FileThatCannotBeCreatedIsAClearError) {
  // A root process can write into a read-only folder, which would make the expected error
  // impossible.
  if (geteuid() == 0) GTEST_SKIP() << "root may write into a read-only folder";
  fs::create_directories(inbox_);
  fs::permissions(inbox_, fs::perms::owner_read | fs::perms::owner_exec);
  try {
    IncomingFile file("a.txt", 1, std::nullopt);
    FAIL() << "the file was created at " << file.path();
  } catch (const TransferError& e) {
    // The message holds the full file path followed by the system's reason text.
    EXPECT_EQ(std::string(e.what()), "Fajl se ne moze napraviti: " + (inbox_ / "a.txt").string() + ": Permission denied");
  }
  // Write access is given back so the folder can be deleted after the test.
  fs::permissions(inbox_, fs::perms::owner_all);
}

// A file size limit of the process makes the disk refuse part of a piece: the bytes that
// fit are written (a short write), then the failure ends the transfer with an exception.
TEST_F(IncomingFileTest, DiskWriteFailureThrows) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // With SIGXFSZ ignored, passing the file size limit makes the write fail with an error instead
  // of ending the process.
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4;

  // The file is made before the limit is lowered, so the limit is in force only around the one
  // write.
  auto file = std::make_unique<IncomingFile>("disk.bin", 10, std::nullopt);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_THROW(file->write(TEN_BYTES), std::system_error);
  // The limit and the signal handler are restored before anything else runs, so the rest of the
  // test and later tests write normally.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous_handler);

  file->abort();
  EXPECT_THAT(entries(inbox_), IsEmpty());
}

using Inbox = TempHome;

TEST_F(Inbox, ChosenDownloadFolderIsCreatedWithItsParents) {
  const fs::path chosen = root_ / "moji" / "fajlovi";
  identity::set_download_dir(chosen.string());
  // inbox() creates the chosen folder with all its missing parents and leaves the default folder
  // uncreated.
  EXPECT_EQ(transfer::inbox(), chosen);
  EXPECT_TRUE(fs::is_directory(chosen));
  EXPECT_FALSE(fs::exists(default_inbox()));
}

TEST_F(Inbox, WithoutAChoiceItIsZemrixInDownloads) {
  EXPECT_EQ(transfer::inbox(), default_inbox());
  EXPECT_TRUE(fs::is_directory(default_inbox()));
  // A second call with the folder already there returns the same path.
  EXPECT_EQ(transfer::inbox(), default_inbox()) << "an existing folder is fine";
}

TEST_F(Inbox, UnusableChoiceFallsBackToTheDefault) {
  write_text(root_ / "obican_fajl", "");
  // A path under a regular file and the regular file itself both fall back to the default folder,
  // and the file stays a regular file.
  for (const fs::path& chosen : {root_ / "obican_fajl" / "ispod", root_ / "obican_fajl"}) {
    identity::set_download_dir(chosen.string());
    EXPECT_EQ(transfer::inbox(), default_inbox()) << chosen;
  }
  EXPECT_TRUE(fs::is_regular_file(root_ / "obican_fajl"));
}

}  // namespace
