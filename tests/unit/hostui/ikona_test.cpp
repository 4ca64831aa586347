// The tray picture and the text templates.
#include "hostui/ikona.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include "hostui/tekst.h"

namespace zemrix::hostui {
namespace {

namespace fs = std::filesystem;
using Rgba = std::array<int, 4>;

constexpr Rgba BLUE = {46, 162, 221, 255};
constexpr Rgba GREEN = {34, 160, 107, 255};
constexpr Rgba CLEAR = {0, 0, 0, 0};
constexpr Rgba RED = {200, 10, 20, 255};

// Reads one pixel from the row-major rgba buffer, which has four bytes per pixel. On a 64-wide
// icon, (x=2, y=1) starts at byte (1*64+2)*4 = 264. The whole four-component array is compared, so
// a wrong colour and a wrong alpha both fail.
Rgba pixel(const tray::Picture& picture, int x, int y) {
  const auto* p = &picture.rgba[(static_cast<std::size_t>(y) * picture.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

class IkonaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "hostui-brand-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern becomes the real folder name. If it fails,
    // the ASSERT ends SetUp and the test body does not run.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    brand_ = pattern;
  }
  // Deletes the folder together with any logo.png written into it, so no logo carries over into
  // the next test.
  void TearDown() override { fs::remove_all(brand_); }

  // A logo of one opaque colour.
  void write_logo(int width, int height) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    // gdk_pixbuf_fill takes one 32-bit value packed red, green, blue, alpha from the high byte
    // down, so RED's components are shifted by 24, 16, 8 and 0.
    gdk_pixbuf_fill(pixbuf, (RED[0] << 24) | (RED[1] << 16) | (RED[2] << 8) | RED[3]);
    // Each call overwrites brand_/logo.png, which is how the scaling test swaps logos between
    // cases without a new folder.
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, (brand_ / "logo.png").c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
  }

  fs::path brand_;
};

TEST_F(IkonaTest, WithoutLogoAMonitorIsDrawn) {
  const struct {
    int x, y;
    Rgba colour;
  } points[] = {
      {6, 17, BLUE},  {58, 39, BLUE},  {11, 12, BLUE},  {32, 28, BLUE},   // screen, edges included
      {6, 12, CLEAR}, {58, 44, CLEAR}, {5, 30, CLEAR},  {59, 30, CLEAR},  // rounded corners, outside
      {26, 48, BLUE}, {38, 52, BLUE},  {25, 48, CLEAR},                   // stand
      {18, 56, BLUE}, {46, 54, BLUE},  {17, 54, CLEAR}, {30, 57, CLEAR},  // foot
      {55, 5, CLEAR},                                                     // no dot
  };
  // The same points must match with no logo file and with a text file at the logo path, so a logo
  // that cannot be loaded gives the same drawn icon as a missing one.
  for (const bool broken_logo : {false, true}) {
    SCOPED_TRACE(broken_logo ? "unreadable logo" : "no logo");
    if (broken_logo) std::ofstream(brand_ / "logo.png") << "not a picture";
    // false means not connected, which is why the point (55, 5) where a dot could sit must stay
    // clear.
    const tray::Picture icon = make_icon(brand_, false);
    ASSERT_EQ(icon.width, 64);
    ASSERT_EQ(icon.height, 64);
    for (const auto& p : points) EXPECT_EQ(pixel(icon, p.x, p.y), p.colour) << p.x << "," << p.y;
  }
}

TEST_F(IkonaTest, ConnectedAddsAGreenDotTopRight) {
  const tray::Picture icon = make_icon(brand_, true);
  // The green points lie 9 pixels from (52, 12) along each axis. The non-green ones lie 11 pixels
  // out vertically or at the corners 10 pixels out, which bounds the dot's extent.
  for (const auto& [x, y] : {std::pair{52, 12}, {43, 12}, {61, 12}, {52, 3}, {52, 21}})
    EXPECT_EQ(pixel(icon, x, y), GREEN) << x << "," << y;
  for (const auto& [x, y] : {std::pair{42, 2}, {62, 2}, {62, 22}, {52, 1}, {52, 23}})
    EXPECT_NE(pixel(icon, x, y), GREEN) << x << "," << y;
}

// Every case is scaled to 58 pixels high with the width kept in proportion, then centred across
// the 64 columns. For 20x40 the width becomes 29, so left is (64 - 29) / 2 = 17 (rounded down) and
// right is 17 + 29 - 1 = 45. Top is 3 and bottom is 3 + 58 - 1 = 60. A 200x50 logo grows to 232
// wide, so it is cut at columns 0 and 63.
TEST_F(IkonaTest, LogoIsScaledTo58PixelsHighAndCentred) {
  const struct {
    int width, height;
    int left, right, top, bottom;  // first and last covered pixel
  } cases[] = {
      {20, 40, 17, 45, 3, 60},   // 29 x 58 at (17, 3)
      {256, 256, 3, 60, 3, 60},  // 58 x 58 at (3, 3)
      {200, 50, 0, 63, 3, 60},   // 232 x 58, wider than the icon: centred and cut
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    write_logo(c.width, c.height);
    const tray::Picture icon = make_icon(brand_, false);
    EXPECT_EQ(pixel(icon, c.left, c.top), RED);
    EXPECT_EQ(pixel(icon, c.right, c.bottom), RED);
    EXPECT_EQ(pixel(icon, (c.left + c.right) / 2, 32), RED);
    // These outside checks are made only when such a column exists. For the 232-wide case both
    // sides are cut, so both checks are skipped.
    if (c.left > 0) EXPECT_EQ(pixel(icon, c.left - 1, 32), CLEAR);
    if (c.right < 63) EXPECT_EQ(pixel(icon, c.right + 1, 32), CLEAR);
    EXPECT_EQ(pixel(icon, 32, c.top - 1), CLEAR);
    EXPECT_EQ(pixel(icon, 32, c.bottom + 1), CLEAR);
    EXPECT_EQ(pixel(icon, 30, 47), RED) << "no monitor drawn over the logo";
  }
}

TEST(Tekst, TemplatesAreFilledLeftToRightOnce) {
  const struct {
    const char* sablon;
    std::vector<std::string> values;
    const char* expected;
  } cases[] = {
      {"{} traži pristup {}", {"Ana", "EKRANU"}, "Ana traži pristup EKRANU"},
      {"Povezan {}", {"{} i {}"}, "Povezan {} i {}"},  // a name with slots stays as typed
      {"{} i {}", {"Ana"}, "Ana i {}"},
      {"Izlaz", {"x"}, "Izlaz"},
  };
  for (const auto& c : cases) {
    // popuni takes a braced list, so the one-value and two-value calls are written out separately.
    // The cases show that slots are filled left to right, slots inside a value are not filled
    // again, and spare slots stay as typed. Extra values are dropped.
    std::string filled =
        c.values.size() == 1 ? popuni(c.sablon, {c.values[0]}) : popuni(c.sablon, {c.values[0], c.values[1]});
    EXPECT_EQ(filled, c.expected);
  }
}

}  // namespace
}  // namespace zemrix::hostui
