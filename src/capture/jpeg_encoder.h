// JPEG encoding of BGRX pictures with libjpeg-turbo: 4:2:0 chroma subsampling, the
// given quality, no other option.
#pragma once

#include "capture/pixels.h"

#include <memory>
#include <string>

namespace zemrix::capture {

class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // `picture` as JPEG at `quality` (1..100). Throws std::runtime_error on failure.
  std::string encode(const Pixels& picture, int quality);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

}  // namespace zemrix::capture
