// The file clipboard against a real X server, with xclip standing in for a file manager;
// file descriptions; the Windows CF_HDROP block.
#include "ostava_fajlovi/ostava_fajlovi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "clipboard/x_clipboard_support.h"

namespace zemrix::ostava_fajlovi {
namespace {

using namespace zemrix::test;
namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using Paths = std::vector<std::string>;

// Registered with gtest during static initialization, before main runs the tests, so every test in
// this binary shares one PrivateDisplay; gtest takes ownership of the object, and the pointer is
// kept only so the call has somewhere to run.
const auto* const private_display = ::testing::AddGlobalTestEnvironment(new PrivateDisplay);

class OstavaTest : public ::testing::Test {
 protected:
  // Lets go of every clipboard owner the test started, then deletes the temporary folder and every
  // file made in it; each test gets a new fixture and so a new folder.
  void TearDown() override {
    owners_.clear();
    fs::remove_all(dir_);
  }

  // Written in binary mode so the bytes land exactly as given; the default content is not empty,
  // so a file made without content still has a size above zero.
  std::string make_file(const std::string& name, const std::string& content = "sadržaj") {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::string make_folder(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    fs::create_directory(path);
    return path;
  }

  // A file manager (or another program) holds the clipboard with `data` as `target`.
  XclipOwner& hold(const std::string& data, const std::string& target) {
    // Each call adds a new owner and keeps the earlier ones alive until TearDown; the latest call
    // is the one citaj sees, and the looped cases rely on that.
    owners_.push_back(std::make_unique<XclipOwner>(target, data));
    return *owners_.back();
  }

  // mkdtemp replaces the six X characters and creates the folder, so every fixture gets its own
  // empty directory under the gtest temporary folder.
  std::string dir_ = [] {
    std::string pattern = ::testing::TempDir() + "ostava-XXXXXX";
    return std::string(::mkdtemp(pattern.data()));
  }();
  std::vector<std::unique_ptr<XclipOwner>> owners_;
};

TEST_F(OstavaTest, CitajTakesRegularFilesFromFileManagerLists) {
  const auto a = make_file("a.txt");
  const auto spaced = make_file("b c.txt");
  const auto accented = make_file("čađ ž.txt");
  const auto folder = make_folder("mapa");
  const std::string d = "file://" + dir_;
  struct Case {
    const char* what;
    const char* target;
    std::string list;
    Paths expected;
  };
  // A folder or a missing file is dropped, and percent escapes are decoded ("b%20c.txt" gives "b
  // c.txt"). "cut" is read like "copy", and a trailing newline or a "#" comment line adds nothing.
  // A "localhost" host is accepted, while another host, a non-file scheme, a broken escape or an
  // escaped zero byte gives nothing.
  const Case cases[] = {
      {"folder and two files", GNOME_COPIED, "copy\n" + d + "/mapa\n" + d + "/a.txt\n" + d +
                                                 "/b%20c.txt",
       {a, spaced}},
      {"folder alone", GNOME_COPIED, "copy\n" + d + "/mapa", {}},
      {"cut, trailing newline", GNOME_COPIED, "cut\n" + d + "/%C4%8Da%C4%91%20%C5%BE.txt\n",
       {accented}},
      {"missing file skipped", GNOME_COPIED, "copy\n" + d + "/nema.txt\n" + d + "/a.txt", {a}},
      {"uri list with comment and host", URI_LIST,
       "# izbor\r\n" + d + "/b%20c.txt\r\nfile://localhost" + dir_ + "/a.txt\r\n",
       {spaced, a}},
      {"other hosts, schemes and bad escapes", URI_LIST,
       "file://drugi-racunar" + dir_ + "/a.txt\r\nhttps://primjer.me/a.txt\r\n" + d +
           "/a%2.txt\r\n" + d + "/a.txt%00\r\n",
       {}},
  };
  // Each case hands the clipboard to a new owner, so citaj reads only that case's list.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hold(c.list, c.target);
    EXPECT_THAT(citaj(), ElementsAreArray(c.expected));
  }
}

TEST_F(OstavaTest, CitajGivesNothingWhenTheClipboardHoldsNoFiles) {
  EXPECT_THAT(citaj(), ::testing::IsEmpty()) << "no owner";
  // Although xclip answers under any target, citaj still returns nothing, so text that only looks
  // like a file URI is not taken as a file list.
  hold("file://" + make_file("a.txt"), UTF8_STRING);  // xclip offers it under any target
  EXPECT_THAT(citaj(), ::testing::IsEmpty()) << "text";
  // An owner that stops answering: the reader gives up after a short wait.
  hold("copy\nfile://" + make_file("b.txt"), GNOME_COPIED).freeze();
  EXPECT_THAT(citaj(), ::testing::IsEmpty()) << "silent owner";
}

TEST_F(OstavaTest, SixtyFilesGiveTheFirstFiftyBothWays) {
  Paths files;
  std::string list = "copy";
  for (int i = 0; i < 60; ++i) {
    files.push_back(make_file("f" + std::to_string(i)));
    list += "\nfile://" + files.back();
  }
  // The cap comes from MAX_FAJLOVA, so this slice assumes it is at most 60; reading a 60-entry
  // list keeps the first entries in their given order.
  const Paths first_fifty(files.begin(), files.begin() + MAX_FAJLOVA);
  hold(list, GNOME_COPIED);
  EXPECT_EQ(citaj(), first_fifty);

  // upisi accepts the longer list and returns true but stores only the capped part, so reading it
  // back gives the same first entries.
  ASSERT_TRUE(upisi(files));
  EXPECT_EQ(citaj(), first_fifty);
}

TEST_F(OstavaTest, UpisiPlacesFilesForFileManagers) {
  const auto a = make_file("a.txt");
  const auto spaced = make_file("b c.txt");
  const auto accented = make_file("čađ ž.txt");
  const std::string d = "file://" + dir_;
  // Of the five paths only the three regular files are kept, in their given order; the folder and
  // the missing path are dropped without failing the call.
  ASSERT_TRUE(upisi({a, make_folder("mapa"), dir_ + "/nema.txt", spaced, accented}));

  // The GNOME list starts with "copy" and joins lines with a bare newline and no trailing one. The
  // URI list ends every line with CR LF, the last line included. Both lists percent-escape spaces
  // and non-ASCII bytes.
  EXPECT_EQ(xclip_read(GNOME_COPIED),
            "copy\n" + d + "/a.txt\n" + d + "/b%20c.txt\n" + d + "/%C4%8Da%C4%91%20%C5%BE.txt");
  EXPECT_EQ(xclip_read(URI_LIST),
            d + "/a.txt\r\n" + d + "/b%20c.txt\r\n" + d + "/%C4%8Da%C4%91%20%C5%BE.txt\r\n");
  EXPECT_EQ(xclip_read(UTF8_STRING), std::nullopt) << "files are not offered as text";
  EXPECT_EQ(citaj(), (Paths{a, spaced, accented}));
}

TEST_F(OstavaTest, UpisiWithoutFilesLeavesTheClipboardAlone) {
  hold("ostaje", UTF8_STRING);
  // Missing files, folders and an empty string count as no files, so upisi returns false, as it
  // does for an empty list, and the text owner from hold keeps the clipboard.
  EXPECT_FALSE(upisi({dir_ + "/nema.txt", make_folder("mapa"), ""}));
  EXPECT_FALSE(upisi({}));
  EXPECT_EQ(xclip_read(UTF8_STRING), "ostaje");
}

TEST_F(OstavaTest, OpisDescribesFiles) {
  std::string large;
  // (5u << 19) + 3 is 2,621,443 bytes; the byte values follow i * 7 % 251, so the content is the
  // same on every run.
  for (std::size_t i = 0; i < (5u << 19) + 3; ++i) large += static_cast<char>(i * 7 % 251);
  struct Case {
    std::string name;
    std::string content;
    std::string sha256;
  };
  const Case cases[] = {
      {"prazan", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc.txt", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Over two whole pieces of 1 MiB and a little more.
      {"veliki.bin", large, "6a0d0494a7c78fe65a0b0b905a9664429b076045f505ef0b63288f53787a593b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const OpisFajla description = opis(make_file(c.name, c.content));
    // The name in the description is the file's own name, not the full path, and the size is the
    // byte count, 0 for the empty file.
    EXPECT_EQ(description, (OpisFajla{c.name, c.content.size(), c.sha256}));
  }
  // Converting through ordered_json keeps the keys in the order the conversion writes them, so the
  // dump can be compared as one exact string.
  nlohmann::ordered_json json = opis(make_file("abc.txt", "abc"));
  EXPECT_EQ(json.dump(), R"({"ime":"abc.txt","velicina":3,"sha256":")" + cases[1].sha256 + "\"}");
}

TEST_F(OstavaTest, OpisPassesOnErrors) {
  // opis lets filesystem errors through instead of returning a description, for a missing path and
  // for a folder alike.
  EXPECT_THROW(opis(dir_ + "/nema.txt"), fs::filesystem_error);
  EXPECT_THROW(opis(make_folder("mapa")), fs::filesystem_error);
}

TEST(HdropBlok, LayoutOfTheWindowsFileList) {
  const std::vector<std::uint8_t> header = {20, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0,  0, 0, 0, 0, 0, 1, 0, 0, 0};
  struct Case {
    Paths paths;
    std::vector<std::uint8_t> list;  // after the header
  };
  const Case cases[] = {
      {{"C:\\a"}, {'C', 0, ':', 0, '\\', 0, 'a', 0, 0, 0, 0, 0}},
      {{"C:\\x", "D:\\č"},
       {'C', 0, ':', 0, '\\', 0, 'x', 0, 0, 0, 'D', 0, ':', 0, '\\', 0, 0x0D, 0x01, 0, 0, 0, 0}},
      {{"E:\\😀"}, {'E', 0, ':', 0, '\\', 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paths.back());
    // Each expected block is the shared 20-byte header followed by the case's own path list.
    std::vector<std::uint8_t> expected = header;
    expected.insert(expected.end(), c.list.begin(), c.list.end());
    EXPECT_EQ(_hdrop_blok(c.paths), expected);
  }
  EXPECT_EQ(FORMAT_DROP_EFFECT, "Preferred DropEffect");
  // The drop-effect block takes no input, so this one comparison covers it.
  EXPECT_EQ(_drop_effect_blok(), (std::vector<std::uint8_t>{1, 0, 0, 0}));
}

}  // namespace
}  // namespace zemrix::ostava_fajlovi
