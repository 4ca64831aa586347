// The pieces frames are made of: frame size, change detection by bands, pointer images.
#include "capture/picture_memory.h"
#include "capture/pointer_mark.h"
#include "capture/scaling.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zemrix::capture {
namespace {

// A max_width of zero or less means no limit, and a picture is never made wider. Otherwise the
// height is height*max/width, with halves rounded to even and a minimum of 1. For example,
// 1080*1000/1920 = 562.5 gives 562, and 3*1000/2000 = 1.5 gives 2.
TEST(ScaledSize, RoundsHalvesToEvenAndNeverEnlarges) {
  struct Case {
    int width, height, max_width;
    Size expected;
  };
  const Case cases[] = {
      {1920, 1080, 0, {1920, 1080}},     // no limit
      {1920, 1080, -5, {1920, 1080}},    // taken as no limit
      {1280, 720, 1920, {1280, 720}},    // narrower: kept
      {1920, 1080, 1920, {1920, 1080}},  // as wide: kept
      {3840, 2160, 1920, {1920, 1080}}, {3840, 1080, 1920, {1920, 540}},
      {1920, 1080, 1000, {1000, 562}},  // 562.5 -> 562
      {2000, 3, 1000, {1000, 2}},       // 1.5 -> 2
      {2000, 5, 1000, {1000, 2}},       // 2.5 -> 2
      {1920, 1081, 1000, {1000, 563}},  // 563.02 -> 563
      {4000, 1, 1000, {1000, 1}},       // 0.25 -> at least 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " max " +
                 std::to_string(c.max_width));
    EXPECT_EQ(scaled_size(c.width, c.height, c.max_width), c.expected);
  }
}

TEST(NearestScaler, TakesTheNearestSourcePixel) {
  // 4x2 picture, each pixel's first byte its column + 10 * row.
  std::vector<std::uint8_t> bytes(4 * 2 * BYTES_PER_PIXEL, 0);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) bytes[(y * 4 + x) * BYTES_PER_PIXEL] = static_cast<std::uint8_t>(x + 10 * y);
  }
  NearestScaler scaler;
  // The 4x2 picture is scaled to 2x1. Target pixel 0's centre maps to source column 1, row 1
  // (value 11), and pixel 1's centre maps to column 3, row 1 (value 13).
  const Pixels half = scaler.scale({bytes.data(), 4, 2, 4 * BYTES_PER_PIXEL}, {2, 1});
  EXPECT_EQ(half.at(0, 0)[0], 11);  // centre 1.0, 1.0 -> column 1 of row 1
  EXPECT_EQ(half.at(1, 0)[0], 13);
}

TEST(BandSet, RowRangesJoinCloseRunsAndCapTheirNumber) {
  struct Case {
    std::vector<int> rows;  // rows drawn on (one row each)
    int max_gap;
    int max_ranges;
    std::vector<std::pair<int, int>> expected;  // first, count
  };
  // With 16-row bands, 100 rows make 6 full bands plus a last band of 4 rows (96–99).
  const int height = 100;  // 7 bands, the last one 4 rows
  // Row 17 lies in band 1, so it joins band 0 into rows 0–31. Rows 0 and 40 lie in bands 0 and 2
  // with one band between; a gap of 0 keeps them apart and a gap of 1 joins them. Three runs
  // capped at 2 ranges become one range over all 100 rows.
  const Case cases[] = {
      {{}, 1, 8, {}},
      {{0}, 1, 8, {{0, 16}}},
      {{99}, 1, 8, {{96, 4}}},
      {{0, 17}, 1, 8, {{0, 32}}},
      {{0, 40}, 0, 8, {{0, 16}, {32, 16}}},
      {{0, 40}, 1, 8, {{0, 48}}},
      {{0, 40, 99}, 0, 2, {{0, 100}}},
  };
  for (const Case& c : cases) {
    BandSet bands;
    bands.reset(height);
    for (int row : c.rows) bands.mark_rows(row, 1);
    std::vector<RowRange> ranges;
    bands.row_ranges(c.max_gap, c.max_ranges, ranges);
    std::vector<std::pair<int, int>> got;
    for (const RowRange& r : ranges) got.emplace_back(r.first, r.count);
    EXPECT_EQ(got, c.expected);
  }
  BandSet clipped;
  clipped.reset(height);
  // Rows marked wholly outside 0–99 mark nothing.
  clipped.mark_rows(-50, 10);
  clipped.mark_rows(100, 10);
  EXPECT_FALSE(clipped.any());
}

TEST(PictureMemory, FindsChangesOnlyInMarkedBandsAndKeepsThem) {
  const int width = 8;
  const int height = 40;
  std::vector<std::uint8_t> shot(width * height * BYTES_PER_PIXEL, 0);
  const Pixels pixels{shot.data(), width, height, width * BYTES_PER_PIXEL};
  BandSet all;
  all.reset(height);
  all.mark_all();

  PictureMemory memory;
  // compare reports true for a change; with nothing kept yet, any picture counts as changed.
  EXPECT_TRUE(memory.compare(pixels, all)) << "nothing kept yet";
  memory.keep(pixels);
  EXPECT_FALSE(memory.compare(pixels, all));

  // Row 20 lies in band 1 (rows 16–31).
  pixels.at(3, 20)[1] = 9;  // band 1
  BandSet first_band;
  first_band.reset(height);
  first_band.mark_rows(0, 1);
  EXPECT_FALSE(memory.compare(pixels, first_band)) << "unmarked bands are taken as equal";
  EXPECT_TRUE(memory.compare(pixels, all));
  memory.keep(pixels);
  EXPECT_FALSE(memory.compare(pixels, all));

  const Pixels smaller{shot.data(), width, height / 2, width * BYTES_PER_PIXEL};
  BandSet smaller_all;
  smaller_all.reset(height / 2);
  smaller_all.mark_all();
  // A different picture size counts as a change even though the marked bands hold equal bytes.
  EXPECT_TRUE(memory.compare(smaller, smaller_all)) << "another size is another picture";
  memory.keep(smaller);
  EXPECT_FALSE(memory.compare(smaller, smaller_all));
}

TEST(PointerPainter, BlendsAndPutsBackWhatItCovered) {
  const int size = 10;
  std::vector<std::uint8_t> bytes(size * size * BYTES_PER_PIXEL, 100);
  const std::vector<std::uint8_t> before = bytes;
  const Pixels frame{bytes.data(), size, size, size * BYTES_PER_PIXEL};
  CursorImage image;
  image.width = 2;
  image.height = 2;
  // The pixels are packed ARGB, and in the frame bytes byte 2 is red and byte 0 is blue.
  image.argb = {0xFFFFFFFF, 0x00000000, 0x80400000, 0xFF000000};  // white, clear, half red, black

  PointerPainter painter;
  painter.paint(frame, image, 8, 8, 1.0);  // reaches past the corner: clipped
  EXPECT_EQ(frame.at(8, 8)[2], 255);
  EXPECT_EQ(frame.at(9, 8)[2], 100);
  // The half-red pixel has alpha 0x80. The expected values keep 50 of the 100 background, so red
  // is 0x40 + 50 = 114 and blue is 50.
  EXPECT_EQ(frame.at(8, 9)[2], 0x40 + 100 * 127 / 255 + 1);
  EXPECT_EQ(frame.at(8, 9)[0], 100 * 127 / 255 + 1);
  EXPECT_EQ(frame.at(9, 9)[0], 0);
  // restore writes back exactly the bytes the last paint covered.
  painter.restore();
  EXPECT_EQ(bytes, before);

  // At factor 2 each image pixel covers 2x2 frame pixels, so (1,1) is still white and (3,3) comes
  // from the black pixel.
  painter.paint(frame, image, 0, 0, 2.0);  // twice the size
  EXPECT_EQ(frame.at(1, 1)[0], 255);
  EXPECT_EQ(frame.at(3, 3)[0], 0);
  painter.restore();
  EXPECT_EQ(bytes, before);
}

TEST(ArrowImage, TipAtOriginWhiteInsideBlackOutlineGrowsWithFactor) {
  const CursorImage small = arrow_image(1.0);
  const CursorImage big = arrow_image(2.0);
  // Each side at least doubles, less 2 pixels.
  EXPECT_GE(big.width, 2 * small.width - 2);
  EXPECT_GE(big.height, 2 * small.height - 2);
  // Pixels are stored row by row, so index y*width+x: (0,0) is the tip, (4,12) is inside the arrow
  // and (20,2) is outside it.
  EXPECT_EQ(big.argb[0], 0xFF000000u) << "the tip is outline";
  EXPECT_EQ(big.argb[12 * big.width + 4], 0xFFFFFFFFu) << "inside is white";
  EXPECT_EQ(big.argb[2 * big.width + 20], 0u) << "outside is clear";
}

}  // namespace
}  // namespace zemrix::capture
