// A view of a picture as BGRX: 4 bytes per pixel (blue, green, red, ignored), rows top
// to bottom, `stride` bytes from one row to the next.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zemrix::capture {

inline constexpr int BYTES_PER_PIXEL = 4;

struct Pixels {
  std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;

  std::uint8_t* row(int y) const { return data + static_cast<std::size_t>(y) * stride; }
  std::uint8_t* at(int x, int y) const { return row(y) + static_cast<std::size_t>(x) * BYTES_PER_PIXEL; }
};

}  // namespace zemrix::capture
