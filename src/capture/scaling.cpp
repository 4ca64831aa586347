/*
 * Computes frame sizes for downscaling and copies pixels by nearest neighbour into a buffer the
 * scaler owns. scale rebuilds its per-column source map only when the target size or the source
 * width changes, while rows are mapped on each call. The returned view points into buffer_, so the
 * next call overwrites it.
 */
#include "capture/scaling.h"

#include <algorithm>
#include <cstring>

namespace zemrix::capture {

Size scaled_size(int width, int height, int max_width) {
  if (max_width <= 0 || width <= max_width) return {width, height};
  const long long numerator = static_cast<long long>(height) * max_width;
  // Integer division with round-half-even. Example: height 5, width 4, max 2 gives 10 / 4 = 2 with
  // twice_rest 4 equal to width, and 2 is even, so it stays 2.
  long long rounded = numerator / width;
  const long long twice_rest = 2 * (numerator % width);
  if (twice_rest > width || (twice_rest == width && rounded % 2 != 0)) ++rounded;
  return {max_width, static_cast<int>(std::max(rounded, 1LL))};
}

namespace {
// The source index whose pixel centre is nearest to the centre of target index `i`.
int nearest_source(int i, int target_size, int source_size) {
  // Centre of target i is (2i + 1) / 2 target units, mapped to source units and floored. Example:
  // target 2 and source 4 give 1 and 3.
  const long long index = (2LL * i + 1) * source_size / (2LL * target_size);
  return static_cast<int>(std::min<long long>(index, source_size - 1));
}
}  // namespace

Pixels NearestScaler::scale(const Pixels& source, Size size) {
  // The source height is not cached, because rows are looked up afresh below.
  if (!(mapped_ == size) || mapped_source_width_ != source.width) {
    source_x_.resize(size.width);
    for (int x = 0; x < size.width; ++x) source_x_[x] = nearest_source(x, size.width, source.width);
    buffer_.resize(static_cast<std::size_t>(size.width) * size.height);
    mapped_ = size;
    mapped_source_width_ = source.width;
  }
  for (int y = 0; y < size.height; ++y) {
    const std::uint8_t* from = source.row(nearest_source(y, size.height, source.height));
    std::uint32_t* to = buffer_.data() + static_cast<std::size_t>(y) * size.width;
    for (int x = 0; x < size.width; ++x) {
      // memcpy copies each whole 4-byte pixel, padding byte included, without relying on the
      // source's alignment.
      std::memcpy(&to[x], from + static_cast<std::size_t>(source_x_[x]) * BYTES_PER_PIXEL, BYTES_PER_PIXEL);
    }
  }
  return {reinterpret_cast<std::uint8_t*>(buffer_.data()), size.width, size.height,
          static_cast<std::size_t>(size.width) * BYTES_PER_PIXEL};
}

}  // namespace zemrix::capture
