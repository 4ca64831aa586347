// Screen capture: the host's monitors, and JPEG frames of one shared monitor for one
// session at a time.
//
// Every ScreenSource owns one capture thread (named "zemrix-capture-N"); all of its
// grabs run there, one at a time, in the order they were asked for. A grab hands out a
// frame only when the picture or the pointer changed since the last frame it handed
// out, or after invalidate().
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zemrix::capture {

inline constexpr const char* ALL_SCREENS_LABEL = "Svi ekrani";

// One entry of the monitor list. Index 0 is the union of all monitors (their bounding
// rectangle), indexes 1..n the physical monitors. Coordinates are virtual-desktop pixels.
struct Monitor {
  int index = 0;
  std::string label;  // "Svi ekrani" for index 0, "Ekran {index}" for the others
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// A rectangle of the virtual desktop.
struct Geometry {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// An encoded frame: baseline JPEG with 4:2:0 chroma subsampling.
struct Frame {
  std::string jpeg;  // the JPEG's bytes
  int width = 0;  // of the encoded image (after scaling)
  int height = 0;
};

// The monitor list, union first. Opens a connection of its own, so any thread may call
// it. Throws std::runtime_error when the screen cannot be reached.
std::vector<Monitor> list_monitors();

// Called once per grab_async on the source's capture thread: with a frame, with nothing
// (unchanged), or with the failure that ended the grab (then `frame` is empty).
using GrabDone = std::function<void(std::exception_ptr failure, std::optional<Frame> frame)>;

class ScreenSource {
 public:
  static constexpr int DEFAULT_MONITOR = 1;
  static constexpr int DEFAULT_MAX_WIDTH = 1920;
  static constexpr int DEFAULT_QUALITY = 65;

  // Starts the capture thread. Touches no screen yet: the first grab does.
  explicit ScreenSource(int monitor = DEFAULT_MONITOR, int max_width = DEFAULT_MAX_WIDTH,
                        int quality = DEFAULT_QUALITY);
  // close()
  ~ScreenSource();
  ScreenSource(const ScreenSource&) = delete;
  ScreenSource& operator=(const ScreenSource&) = delete;

  // The settings may be written from any thread; each grab reads each of them once.
  // monitor: index in the monitor list; beyond the last entry selects the last one, a
  //   negative index selects 0 (the union).
  // max_width: largest frame width; wider pictures are scaled down (nearest neighbour),
  //   never up. 0 (or less) means no limit.
  // quality: JPEG quality 1..100; values outside are taken as the nearest bound.
  int monitor() const;
  void set_monitor(int index);
  int max_width() const;
  void set_max_width(int pixels);
  int quality() const;
  void set_quality(int value);

  // The rectangle of the shared monitor (see set_monitor). Opens a connection of its
  // own, so any thread may call it. Throws std::runtime_error when the screen cannot be
  // reached.
  Geometry geometry() const;

  // Queues a grab on the capture thread and returns at once; `done` is called there when
  // the grab has finished. With `force` a frame is handed out even when nothing changed.
  // A grab still queued when the source is closed is not taken: its `done` gets a
  // failure. Throws std::runtime_error when the source is already closed.
  void grab_async(GrabDone done, bool force = false);

  // grab_async and wait: the frame, nothing when unchanged; the grab's failure is thrown.
  // Must not be called on the capture thread itself.
  std::optional<Frame> grab(bool force = false);

  // The next grab hands out a frame even when nothing changed.
  void invalidate();

  // Stops the capture thread without waiting for a grab that is running; that grab
  // still calls its `done`. Idempotent.
  void close();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zemrix::capture
