// The small text helpers shared by every component.
#include "common/text.h"

#include <gtest/gtest.h>

namespace zemrix {
namespace {

TEST(Text, TrimsTheSixAsciiSpacesAndNothingElse) {
  EXPECT_EQ(trimmed(" \t\n\v\f\rime\r\n"), "ime");
  EXPECT_EQ(trimmed("\xc2\xa0ime\xc2\xa0"), "\xc2\xa0ime\xc2\xa0");  // a no-break space is text
  EXPECT_EQ(trim("   "), "");
}

TEST(Text, LowersAsciiLettersOnly) {
  EXPECT_EQ(ascii_lower("FILE:///Tmp/ČAŠA"), "file:///tmp/\xc4\x8c" "a\xc5\xa0" "a");
  EXPECT_EQ(ascii_lower("Ctrl+ALT+Del @[`{"), "ctrl+alt+del @[`{");
}

TEST(Text, HexDigitsBothWays) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(lower_hex(bytes, sizeof bytes), "000fa5ff");
  struct Case { char digit; int value; };
  for (const Case& c : {Case{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', -1}, {'/', -1}, {':', -1}, {'@', -1}})
    EXPECT_EQ(hex_value(c.digit), c.value) << c.digit;
}

}  // namespace
}  // namespace zemrix
