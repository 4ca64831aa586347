/*
 * Rasterises the built-in arrow into a CursorImage and blends pointer images into a BGRX frame in
 * place. arrow_image scales the ARROW polygon and classifies each pixel centre by its distance to
 * the edges and whether it lies inside. PointerPainter::paint first undoes its previous drawing,
 * clips the scaled image to the frame, saves the covered rectangle and then blends. restore copies
 * the saved bytes back through the stored Pixels view, so that view's memory must still hold the
 * same picture when restore runs.
 */
#include "capture/pointer_mark.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace zemrix::capture {

namespace {

struct Vertex {
  double x;
  double y;
};

// Arrow outline in base units, tip at (0, 0); it reaches x = 11 and y = 17, which the image size
// in arrow_image relies on.
constexpr std::array<Vertex, 7> ARROW = {{{0, 0}, {0, 15}, {4, 11}, {7, 17}, {9, 16}, {6, 10}, {11, 10}}};
constexpr std::uint32_t WHITE = 0xFFFFFFFF;
constexpr std::uint32_t BLACK = 0xFF000000;

// Even-odd ray casting: toggles for each edge crossed by a ray going right from (x, y). The
// division runs only when the edge straddles y, so b.y never equals a.y there.
bool inside(const std::vector<Vertex>& polygon, double x, double y) {
  bool in = false;
  for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const Vertex& a = polygon[i];
    const Vertex& b = polygon[j];
    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

// Smallest distance from the point to any edge segment. The point is projected onto each edge with
// t clamped to [0, 1], so the nearest spot on the segment is used; a zero-length edge uses its end
// point.
double distance_to_edges(const std::vector<Vertex>& polygon, double x, double y) {
  double best = 1e9;
  for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const Vertex& a = polygon[j];
    const Vertex& b = polygon[i];
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    const double t = length2 > 0 ? std::clamp(((x - a.x) * dx + (y - a.y) * dy) / length2, 0.0, 1.0) : 0.0;
    best = std::min(best, std::hypot(x - (a.x + t * dx), y - (a.y + t * dy)));
  }
  return best;
}

// Premultiplied "over": source channel plus below * (255 - alpha) / 255, rounded. Example: channel
// 0x80, alpha 128, below 200 gives 128 + 100 = 228. The min caps sums above 255.
std::uint8_t blend_channel(std::uint32_t source, std::uint8_t below, unsigned shift, unsigned alpha) {
  const unsigned value = ((source >> shift) & 0xFF) + (below * (255 - alpha) + 127) / 255;
  return static_cast<std::uint8_t>(std::min(value, 255u));
}

}  // namespace

CursorImage arrow_image(double factor) {
  std::vector<Vertex> polygon;
  for (const Vertex& v : ARROW) polygon.push_back({v.x * factor, v.y * factor});
  CursorImage image;
  // The +1 leaves room for the outline around the far edges: factor 1 gives 12 x 18. Pixels left
  // at 0 have alpha 0 and stay transparent.
  image.width = static_cast<int>(std::ceil(11 * factor)) + 1;
  image.height = static_cast<int>(std::ceil(17 * factor)) + 1;
  image.argb.assign(static_cast<std::size_t>(image.width) * image.height, 0);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const double cx = x + 0.5;
      const double cy = y + 0.5;
      const double edge = distance_to_edges(polygon, cx, cy);
      // Centres within 0.5 of an edge form the outline on both sides; inside ones within 1.0 are
      // black too, which thickens it inward. The rest of the inside is white.
      if (edge <= 0.5) {
        image.argb[y * image.width + x] = BLACK;
      } else if (inside(polygon, cx, cy)) {
        image.argb[y * image.width + x] = edge <= 1.0 ? BLACK : WHITE;
      }
    }
  }
  return image;
}

void PointerPainter::paint(const Pixels& frame, const CursorImage& image, double left, double top,
                           double scale) {
  // Restoring first keeps an earlier paint's pixels from being saved as background.
  restore();
  if (image.width <= 0 || image.height <= 0 || scale <= 0) return;
  // floor rather than a cast, because a cast rounds -0.5 up to 0 and would shift a pointer partly
  // off the left or top edge.
  const int x0 = static_cast<int>(std::floor(left));
  const int y0 = static_cast<int>(std::floor(top));
  const int drawn_width = static_cast<int>(std::ceil(image.width * scale));
  const int drawn_height = static_cast<int>(std::ceil(image.height * scale));
  const int from_x = std::max(x0, 0);
  const int from_y = std::max(y0, 0);
  // Clip to the frame. Example: x0 = -3, drawn_width 12 and frame width 100 give columns 0 to 8.
  const int to_x = std::min(x0 + drawn_width, frame.width);
  const int to_y = std::min(y0 + drawn_height, frame.height);
  if (from_x >= to_x || from_y >= to_y) return;

  frame_ = frame;
  left_ = from_x;
  top_ = from_y;
  width_ = to_x - from_x;
  height_ = to_y - from_y;
  const std::size_t row_bytes = static_cast<std::size_t>(width_) * BYTES_PER_PIXEL;
  saved_.resize(row_bytes * height_);
  for (int y = 0; y < height_; ++y)
    std::memcpy(saved_.data() + y * row_bytes, frame.at(left_, top_ + y), row_bytes);

  for (int y = from_y; y < to_y; ++y) {
    // Source row whose scaled span holds this pixel's centre. Example: scale 2 and y - y0 = 5 give
    // 5.5 / 2 = row 2. The min guards the last row against rounding past the image.
    const int sy = std::min(static_cast<int>((y - y0 + 0.5) / scale), image.height - 1);
    for (int x = from_x; x < to_x; ++x) {
      const int sx = std::min(static_cast<int>((x - x0 + 0.5) / scale), image.width - 1);
      const std::uint32_t source = image.argb[static_cast<std::size_t>(sy) * image.width + sx];
      const unsigned alpha = source >> 24;
      // Fully transparent pixels are left as they are; the fourth byte of a frame pixel is never
      // written.
      if (alpha == 0) continue;
      std::uint8_t* pixel = frame.at(x, y);
      pixel[0] = blend_channel(source, pixel[0], 0, alpha);
      pixel[1] = blend_channel(source, pixel[1], 8, alpha);
      pixel[2] = blend_channel(source, pixel[2], 16, alpha);
    }
  }
}

void PointerPainter::restore() {
  // width_ 0 means nothing is saved; resetting it afterwards makes a second restore do nothing.
  if (width_ == 0) return;
  const std::size_t row_bytes = static_cast<std::size_t>(width_) * BYTES_PER_PIXEL;
  for (int y = 0; y < height_; ++y)
    std::memcpy(frame_.at(left_, top_ + y), saved_.data() + y * row_bytes, row_bytes);
  width_ = 0;
  height_ = 0;
}

}  // namespace zemrix::capture
