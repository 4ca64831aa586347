// The fast path (Desktop Duplication of one display output) exists only on Windows.
#include "capture/platform.h"

#include <stdexcept>

namespace zemrix::capture {

std::unique_ptr<FastPath> load_fast_path() {
  throw std::runtime_error("Desktop Duplication postoji samo na Windowsu");
}

}  // namespace zemrix::capture
