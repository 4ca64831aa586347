// Test helpers: a private Xvfb, an X client that draws and moves the pointer, and JPEG
// decoding of frames.
#pragma once

#include "capture/capture.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zemrix::capture::testing {

// An Xvfb of its own (display number chosen by the server), stopped by the destructor.
class Xvfb {
 public:
  explicit Xvfb(const std::string& screen = "1920x1080x24", const std::vector<std::string>& extra = {});
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// Points DISPLAY at `name` for its lifetime (the capture threads read it when they first
// grab).
class DisplayEnv {
 public:
  explicit DisplayEnv(const std::string& name);
  ~DisplayEnv();

 private:
  std::string before_;
  bool had_before_ = false;
};

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
};

// Xlib's macros collide with gtest's names, so Xlib stays out of this header.
struct XConnection;

// Another client of the X server: draws on the root window and moves the pointer.
// Every call waits until the server has done it.
class XClient {
 public:
  explicit XClient(const std::string& display_name);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  void fill(int x, int y, int width, int height, Rgb colour);
  // Maps a window of this client's own (override-redirect: no window manager needed)
  // with a `colour` background; fill_window draws into it (window coordinates).
  void show_window(int x, int y, int width, int height, Rgb colour);
  void fill_window(int x, int y, int width, int height, Rgb colour);
  // A pattern of many colours (costly to compress), seeded by `seed`.
  void noise(int x, int y, int width, int height, unsigned seed);
  void warp_pointer(int x, int y);
  // Gives the root window a pointer image without a single visible pixel.
  void hide_pointer();
  // Replaces the monitors with side-by-side `width` x `height` monitors; they live as
  // long as this client.
  void set_monitors(int count, int width, int height);

 private:
  XConnection* x_;
};

struct Decoded {
  int width = 0;
  int height = 0;
  int subsampling = -1;
  std::vector<std::uint8_t> rgb;

  Rgb at(int x, int y) const;
  // The mean colour of a square of side 2*radius+1 around (x, y).
  Rgb mean_around(int x, int y, int radius) const;
};

Decoded decode(const Frame& frame);

bool near(Rgb a, Rgb b, int tolerance = 24);

}  // namespace zemrix::capture::testing
