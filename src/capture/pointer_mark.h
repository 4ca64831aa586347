// Drawing the pointer into a frame: the platform's pointer image, or when there is
// none, the built-in arrow (a white polygon with a black outline).
#pragma once

#include "capture/pixels.h"
#include "capture/platform.h"

#include <cstdint>
#include <vector>

namespace zemrix::capture {

// The arrow at `factor` times its base size (11 x 17 pixels); its tip is at (0, 0).
CursorImage arrow_image(double factor);

// Draws pointer images over a frame and puts back what they covered.
class PointerPainter {
 public:
  // Blends `image` over `frame` with its top-left corner at (left, top) in frame pixels,
  // scaled by `scale` (nearest neighbour). What it covers is saved for restore().
  void paint(const Pixels& frame, const CursorImage& image, double left, double top, double scale);

  // Puts back the pixels the last paint covered (nothing when it covered none).
  void restore();

 private:
  std::vector<std::uint8_t> saved_;
  Pixels frame_{};
  int left_ = 0;
  int top_ = 0;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace zemrix::capture
