/*
 * Encodes BGRX pictures into JPEG with one TurboJPEG compressor that lives as long as the encoder.
 * Each encode sizes the output buffer to the worst case for the picture's size at 4:2:0. The
 * buffer grows only when a larger picture needs more, and is never shrunk. Compression writes into
 * that buffer without reallocating, and the bytes are then copied out, so the buffer is reused by
 * the next call.
 */
#include "capture/jpeg_encoder.h"

#include <turbojpeg.h>

#include <stdexcept>
#include <string>

namespace zemrix::capture {

namespace {
struct CompressorDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
struct TjBufferDeleter {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};
}  // namespace

// The compressor and its output buffer, which is allocated for the largest JPEG of a
// picture size and kept, so that encoding allocates nothing but the result.
struct JpegEncoder::Handle {
  std::unique_ptr<void, CompressorDeleter> compressor;
  std::unique_ptr<unsigned char, TjBufferDeleter> output;
  unsigned long capacity = 0;
};

JpegEncoder::JpegEncoder() : handle_(std::make_unique<Handle>()) {
  handle_->compressor.reset(tjInitCompress());
  if (!handle_->compressor)
    throw std::runtime_error(std::string("JPEG koder se ne može napraviti: ") + tjGetErrorStr());
}

JpegEncoder::~JpegEncoder() = default;

std::string JpegEncoder::encode(const Pixels& picture, int quality) {
  const unsigned long needed = tjBufSize(picture.width, picture.height, TJSAMP_420);
  // tjBufSize gives -1 for sizes it cannot handle.
  if (needed == static_cast<unsigned long>(-1)) throw std::runtime_error("JPEG: nedozvoljena veličina slike");
  if (needed > handle_->capacity) {
    // Resetting frees the old, smaller buffer first.
    handle_->output.reset(tjAlloc(static_cast<int>(needed)));
    if (!handle_->output) throw std::runtime_error("JPEG: nema memorije za izlaz");
    handle_->capacity = needed;
  }
  unsigned char* output = handle_->output.get();
  unsigned long size = handle_->capacity;
  // The stride is passed as the pitch, so padded rows encode correctly. NOREALLOC keeps the
  // library from replacing the buffer; `size` goes in as the capacity and comes back as the JPEG's
  // length.
  const int status =
      tjCompress2(handle_->compressor.get(), picture.data, picture.width, static_cast<int>(picture.stride),
                  picture.height, TJPF_BGRX, &output, &size, TJSAMP_420, quality, TJFLAG_NOREALLOC);
  if (status != 0) {
    throw std::runtime_error(std::string("JPEG kodiranje nije uspjelo: ") +
                             tjGetErrorStr2(handle_->compressor.get()));
  }
  // Copied out because the buffer is overwritten by the next encode.
  return std::string(reinterpret_cast<const char*>(output), size);
}

}  // namespace zemrix::capture
