// Xlib displays are opened and closed under one process-wide lock.
// - libXext keeps the displays of some extensions (the generic-event one among them) in
//   process-wide lists and, without a lock of its own, frees a list when its last display
//   closes: two displays closing at once on different threads (a session's capture thread
//   and its input controller, say) could crash the process.
// - When the process ends, Xlib's own clean-up pulls its locks from under any display still
//   closing on another thread. So from the start of exit on, the lock stays taken: a close
//   in progress finishes first, and later ones wait until the process is gone.
#pragma once

#include <cstdlib>
#include <mutex>

namespace zemrix {

// Hold while calling XOpenDisplay or XCloseDisplay. Recursive, because Xlib calls error
// handlers from inside XCloseDisplay. Never destroyed: detached threads may still close
// displays while the process ends.
inline std::recursive_mutex& xlib_display_lock() {
  static auto* lock = [] {
    auto* made = new std::recursive_mutex;
    std::atexit([] { xlib_display_lock().lock(); });
    return made;
  }();
  return *lock;
}

}  // namespace zemrix
