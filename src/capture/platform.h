// What capture needs of the platform: a grabber of screen areas, a watcher of what was
// drawn, the pointer, and the optional fast path. One implementation per platform
// (x11_*.cpp); the rest of the component only sees these interfaces.
#pragma once

#include "capture/pixels.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zemrix::capture {

struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;

  bool operator==(const Rect&) const = default;
};

struct Point {
  int x = 0;
  int y = 0;

  bool operator==(const Point&) const = default;
};

inline constexpr std::chrono::seconds MONITORS_MAX_AGE{2};

// The general grabber. An instance belongs to the thread that made it and is used only
// there. Failures throw std::runtime_error with the reason.
class Grabber {
 public:
  virtual ~Grabber() = default;

  // The physical monitors in the platform's order (never empty), virtual-desktop pixels.
  // An instance may answer from what it read before, for at most MONITORS_MAX_AGE unless
  // the platform reports a change.
  virtual std::vector<Rect> monitors() = 0;

  // Forgets what monitors() read before (after a failed shot, the layout may have changed).
  virtual void forget_monitors() = 0;

  // Makes `area` (a monitor or the union) the area that shoot_rows copies. The buffer
  // keeps its rows while the area stays the same; a new area starts from an unknown
  // picture.
  virtual void select_area(const Rect& area) = 0;

  // Copies rows [first_row, first_row + row_count) of the selected area from the
  // screen into the buffer.
  virtual void shoot_rows(int first_row, int row_count) = 0;

  // The buffer: the selected area's pixels as BGRX, as of the rows' last shots. Stays
  // valid until the next select_area.
  virtual Pixels buffer() = 0;
};

// Tells what was drawn on the screen, so that unchanged areas need no shot.
class DamageWatcher {
 public:
  virtual ~DamageWatcher() = default;

  // Replaces `drawn` with the rectangles drawn since the previous call (virtual-desktop
  // pixels; none when nothing was drawn) and returns true; returns false when the
  // platform cannot tell, and then everything may have changed. Drawing is seen as of
  // the last answer the thread's screen got from the server: call it after
  // Cursor::position(). Drawing seen later is reported by a later call.
  virtual bool drawn_since_last_call(std::vector<Rect>& drawn) = 0;
};

// The pointer's image: premultiplied ARGB pixels (0xAARRGGBB), rows top to bottom.
struct CursorImage {
  int width = 0;
  int height = 0;
  int hot_x = 0;  // the pointer's spot inside the image
  int hot_y = 0;
  std::vector<std::uint32_t> argb;
};

class Cursor {
 public:
  virtual ~Cursor() = default;

  // The pointer's position in virtual-desktop pixels, or nothing when it cannot be
  // known or is not on this screen.
  virtual std::optional<Point> position() = 0;

  // The current pointer image, or null when the platform gives none. Stays valid until
  // the next call. An image without a single visible pixel means the pointer is hidden.
  virtual const CursorImage* image() = 0;

  // Changes whenever the pointer's image changes.
  virtual std::uint64_t image_serial() = 0;
};

// The screen as one thread sees it: all three share the thread's connection.
struct ThreadScreen {
  std::unique_ptr<Grabber> grabber;
  std::unique_ptr<DamageWatcher> damage;
  std::unique_ptr<Cursor> cursor;
};

// The calling thread's screen, made on its first use and kept for the thread's life.
// Throws std::runtime_error when the screen cannot be reached (the next call retries).
ThreadScreen& thread_screen();

// A grabber of its own for a one-off question (monitor list, geometry).
std::unique_ptr<Grabber> open_grabber();

// The fast path: a camera per display output that keeps the latest frame.
class Camera {
 public:
  virtual ~Camera() = default;
  // The latest frame as BGRX, or nothing when the camera has none yet. Throws on failure.
  virtual std::optional<Pixels> latest() = 0;
  // Never throws.
  virtual void stop() noexcept = 0;
};

class FastPath {
 public:
  virtual ~FastPath() = default;
  // A started camera for display output `output` (0 = the first), or null.
  virtual std::unique_ptr<Camera> open_camera(int output) = 0;
};

// Loads the platform's fast-path facility. Throws std::runtime_error with the reason
// when the platform has none.
std::unique_ptr<FastPath> load_fast_path();

}  // namespace zemrix::capture
