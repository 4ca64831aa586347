/*
 * Checks two naming helpers of the transfer code. safe_name turns a received file name into one
 * that can be stored, and unique_path picks a free path for a name inside a folder. The safe_name
 * cases come from a table of given/expected pairs, and each pair runs as its own named test. The
 * unique_path tests run in a TempHome folder, which each test fills with clashing entries before
 * asking again.
 */
#include "transfer/transfer.h"

#include "transfer/temp_home.h"

#include <gtest/gtest.h>

#include <string>

namespace fs = std::filesystem;
using namespace zemrix;
using zemrix::transfer_test::TempHome;
using zemrix::transfer_test::write_text;

namespace {

// Builds the long names for the length cases; a times of zero or less gives an empty string.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// label becomes the test name through the instantiation's name generator, so it must be a valid
// identifier and unique among the cases.
struct NameCase {
  const char* label;
  std::string given;
  std::string stored;
};

class SafeName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeName, StoresTheCleanedName) { EXPECT_EQ(transfer::safe_name(GetParam().given), GetParam().stored); }

// The length cases expect a cut at 180 characters or 200 bytes, whichever comes first. 200
// one-byte characters keep 180. 180 two-byte pieces keep 100, which is 200 bytes. 100 three-byte
// pieces keep 66, which is 198 bytes, because a 67th would reach 201; the cut never keeps part of
// a piece.
INSTANTIATE_TEST_SUITE_P(
    Cases, SafeName,
    ::testing::Values(
        NameCase{"parent_steps", "../../x.txt", "_.._x.txt"},
        NameCase{"windows_path", "C:\\Windows\\evil.exe", "C__Windows_evil.exe"},
        NameCase{"absolute_path", "/etc/passwd", "_etc_passwd"},
        NameCase{"leading_dot", ".bashrc", "bashrc"},
        NameCase{"dots_and_blanks_after_trim", "\t. . .profile ", "profile"},
        NameCase{"only_dots", "...", "fajl"},
        NameCase{"blanks", "   \t ", "fajl"},
        NameCase{"empty", "", "fajl"},
        NameCase{"unicode_spaces_trimmed", "\xC2\xA0izvjestaj.pdf\xE3\x80\x80", "izvjestaj.pdf"},
        NameCase{"unsafe_characters", "a<b>c:d\"e/f\\g|h?i*j", "a_b_c_d_e_f_g_h_i_j"},
        NameCase{"control_characters", std::string("a\x01" "b\x1f" "c\nd\0e", 9), "a_b_c_d_e"},
        NameCase{"inner_blanks_and_trailing_dot_kept", "moj fajl.", "moj fajl."},
        NameCase{"unicode_kept", "\xC5\xBD" "aba \xC4\x8D" "etvrtak.txt", "\xC5\xBD" "aba \xC4\x8D" "etvrtak.txt"},
        NameCase{"first_180_characters", repeat("a", 200), repeat("a", 180)},
        NameCase{"two_byte_characters_cut_at_200_bytes", repeat("\xC4\x8D", 180), repeat("\xC4\x8D", 100)},
        NameCase{"never_splits_a_character", repeat("\xE2\x82\xAC", 100), repeat("\xE2\x82\xAC", 66)},
        NameCase{"invalid_utf8_replaced", "ab\xFF" "cd\xE2\x82", "ab\xEF\xBF\xBD" "cd\xEF\xBF\xBD\xEF\xBF\xBD"},
        NameCase{"overlong_slash_is_not_a_slash", "a\xC0\xAF" "b", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"}),
    [](const auto& info) { return std::string(info.param.label); });

using UniquePath = TempHome;

// Numbering starts at 2 and goes before the last extension only, so README becomes README (2) and
// arhiva.tar.gz becomes arhiva.tar (2).gz.
TEST_F(UniquePath, NumbersClashingNamesBeforeTheSuffix) {
  const fs::path folder = root_ / "inbox";
  fs::create_directories(folder);
  EXPECT_EQ(transfer::unique_path(folder, "dokument.pdf"), folder / "dokument.pdf");
  write_text(folder / "dokument.pdf", "1");
  EXPECT_EQ(transfer::unique_path(folder, "dokument.pdf"), folder / "dokument (2).pdf");
  write_text(folder / "dokument (2).pdf", "2");
  EXPECT_EQ(transfer::unique_path(folder, "dokument.pdf"), folder / "dokument (3).pdf");

  write_text(folder / "README", "");
  EXPECT_EQ(transfer::unique_path(folder, "README"), folder / "README (2)");
  write_text(folder / "arhiva.tar.gz", "");
  EXPECT_EQ(transfer::unique_path(folder, "arhiva.tar.gz"), folder / "arhiva.tar (2).gz");
}

TEST_F(UniquePath, AnyEntryCountsAsTakenLinksIncluded) {
  const fs::path folder = root_ / "inbox";
  // A directory with a file-like name blocks the name as much as a file does.
  fs::create_directories(folder / "mapa.txt");
  fs::create_symlink(root_ / "nowhere.txt", folder / "link.txt");
  EXPECT_EQ(transfer::unique_path(folder, "mapa.txt"), folder / "mapa (2).txt");
  EXPECT_EQ(transfer::unique_path(folder, "link.txt"), folder / "link (2).txt")
      << "a broken link must not be handed out: writing there would create its target";
}

// Numbers 2 through 999 are all taken, so the numbered candidates run out. The fallback puts a
// hash tag before the extension, and once that tagged name is taken it is numbered again from 2
// like any other name.
TEST_F(UniquePath, WhenAllNumbersAreTakenStillGivesAFreePath) {
  const fs::path folder = root_ / "inbox";
  fs::create_directories(folder);
  write_text(folder / "a.txt", "");
  for (int n = 2; n <= 999; ++n) write_text(folder / ("a (" + std::to_string(n) + ").txt"), "");

  // a5e54d: the first 6 hex digits of MD5("a.txt").
  const fs::path marked = transfer::unique_path(folder, "a.txt");
  EXPECT_EQ(marked, folder / "a (a5e54d).txt");
  write_text(marked, "");
  EXPECT_EQ(transfer::unique_path(folder, "a.txt"), folder / "a (a5e54d) (2).txt");
  write_text(folder / "a (a5e54d) (2).txt", "");
  EXPECT_EQ(transfer::unique_path(folder, "a.txt"), folder / "a (a5e54d) (3).txt");
}

}  // namespace
