// Scaling of pictures to the frame width: nearest-neighbour, down only.
#pragma once

#include "capture/pixels.h"

#include <cstdint>
#include <vector>

namespace zemrix::capture {

struct Size {
  int width = 0;
  int height = 0;

  bool operator==(const Size&) const = default;
};

// The size of a frame of a `width` x `height` picture: unchanged when `max_width` is 0
// (or less) or the picture is not wider; otherwise `max_width` wide and
// height * max_width / width high, rounded to the nearest integer with halves going to
// the even neighbour, and at least 1.
Size scaled_size(int width, int height, int max_width);

// Nearest-neighbour scaling into a buffer of its own that is reused from call to call.
class NearestScaler {
 public:
  // `source` scaled to `size`; valid until the next call.
  Pixels scale(const Pixels& source, Size size);

 private:
  std::vector<std::uint32_t> buffer_;
  std::vector<int> source_x_;  // per frame column, the source column
  Size mapped_{};
  int mapped_source_width_ = 0;
};

}  // namespace zemrix::capture
