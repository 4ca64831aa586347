/*
 * Starts private Xvfb servers, temporarily points DISPLAY at them, drives a second Xlib client
 * that draws, maps a window, moves or hides the pointer and sets RandR monitors, and decodes
 * frames with TurboJPEG for pixel checks. The Xvfb must be constructed before a DisplayEnv or an
 * XClient that names it, because the server only reports its display number once it is ready to
 * accept clients. Each XClient call ends with XSync, so the server has applied the change before a
 * test grabs. Decoded holds tightly packed RGB rows that at() and mean_around() index directly.
 */
#include "capture/x_fixture.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <stdexcept>

namespace zemrix::capture::testing {

// With -displayfd, Xvfb picks a free display number and writes it, ending with a newline, to the
// given descriptor once it accepts connections. `argv` points into the strings of `args`, which
// stay alive through the exec.
Xvfb::Xvfb(const std::string& screen, const std::vector<std::string>& extra) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> args = {
      "Xvfb", "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0", screen, "-nolisten", "tcp"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Only async-signal-safe calls between fork and exec: capture threads may be running.
  pid_ = fork();
  // Child: drop the read end, silence stderr, and exec; _exit(127) leaves without running
  // destructors or atexit handlers if the exec fails.
  if (pid_ == 0) {
    close(pipe_fds[0]);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, STDERR_FILENO);
    execvp("Xvfb", argv.data());
    _exit(127);
  }
  // Once the parent closes its write end, a child that dies without writing makes read return 0,
  // the number stays empty, and the constructor throws.
  close(pipe_fds[1]);
  std::string number;
  char c;
  while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(pipe_fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  name_ = ":" + number;
}

// Reaping with waitpid after SIGTERM leaves no zombie and makes sure the server has gone before
// the next test starts one.
Xvfb::~Xvfb() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

// Remembers whether DISPLAY was set and its value, so the destructor can restore it or unset it.
DisplayEnv::DisplayEnv(const std::string& name) {
  if (const char* value = std::getenv("DISPLAY")) {
    before_ = value;
    had_before_ = true;
  }
  setenv("DISPLAY", name.c_str(), 1);
}

DisplayEnv::~DisplayEnv() {
  if (had_before_) {
    setenv("DISPLAY", before_.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

// `window` stays 0 until show_window maps a window; fill_window draws into it.
struct XConnection {
  Display* display;
  Window root;
  GC gc;
  Window window = 0;
};

namespace {
// Packs the colour as 0xRRGGBB, the pixel layout of the 24-bit TrueColor screens these servers are
// started with; RED {220, 30, 30} becomes 0xDC1E1E.
unsigned long pixel_of(Rgb colour) { return (colour.r << 16) | (colour.g << 8) | colour.b; }
}  // namespace

XClient::XClient(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) throw std::runtime_error("cannot open " + display_name);
  const Window root = DefaultRootWindow(display);
  // A single GC made on the root window also serves the mapped window, which inherits the root's
  // depth and visual through CopyFromParent.
  x_ = new XConnection{display, root, XCreateGC(display, root, 0, nullptr)};
}

XClient::~XClient() {
  XFreeGC(x_->display, x_->gc);
  XCloseDisplay(x_->display);
  delete x_;
}

void XClient::fill(int x, int y, int width, int height, Rgb colour) {
  XSetForeground(x_->display, x_->gc, pixel_of(colour));
  XFillRectangle(x_->display, x_->root, x_->gc, x, y, width, height);
  XSync(x_->display, False);
}

// Seeding mt19937 makes the pattern the same on every run; each pixel takes the low 24 random
// bits.
void XClient::noise(int x, int y, int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  const int screen = DefaultScreen(x_->display);
  XImage* image = XCreateImage(x_->display, DefaultVisual(x_->display, screen),
                               DefaultDepth(x_->display, screen), ZPixmap, 0, nullptr, width, height, 32, 0);
  // XCreateImage was given no buffer, so one of bytes_per_line * height bytes is allocated here;
  // XDestroyImage releases it together with the image.
  image->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(image->bytes_per_line) * height));
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) XPutPixel(image, col, row, random() & 0xFFFFFF);
  }
  XPutImage(x_->display, x_->root, x_->gc, image, 0, 0, x, y, width, height);
  XDestroyImage(image);
  XSync(x_->display, False);
}

void XClient::show_window(int x, int y, int width, int height, Rgb colour) {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = pixel_of(colour);
  // Override-redirect makes the window appear at once without a window manager; a second call
  // replaces the stored window.
  x_->window = XCreateWindow(x_->display, x_->root, x, y, width, height, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapWindow(x_->display, x_->window);
  XSync(x_->display, False);
}

void XClient::fill_window(int x, int y, int width, int height, Rgb colour) {
  XSetForeground(x_->display, x_->gc, pixel_of(colour));
  XFillRectangle(x_->display, x_->window, x_->gc, x, y, width, height);
  XSync(x_->display, False);
}

void XClient::warp_pointer(int x, int y) {
  // With source window None and the root as destination, (x, y) are absolute screen coordinates.
  XWarpPointer(x_->display, None, x_->root, 0, 0, 0, 0, x, y);
  XSync(x_->display, False);
}

void XClient::hide_pointer() {
  const char empty[1] = {0};
  // A 1x1 all-zero bitmap serves as both shape and mask, so the cursor has no visible pixel.
  Pixmap blank = XCreateBitmapFromData(x_->display, x_->root, empty, 1, 1);
  XColor black{};
  Cursor cursor = XCreatePixmapCursor(x_->display, blank, blank, &black, &black, 0, 0);
  XDefineCursor(x_->display, x_->root, cursor);
  // Freeing the cursor and pixmap after XDefineCursor is fine: the root keeps using the cursor it
  // was given.
  XFreeCursor(x_->display, cursor);
  XFreePixmap(x_->display, blank);
  XSync(x_->display, False);
}

void XClient::set_monitors(int count, int width, int height) {
  XRRScreenResources* resources = XRRGetScreenResources(x_->display, x_->root);
  for (int i = 0; i < count; ++i) {
    // The first monitor takes over the screen's output, so the output's own monitor
    // goes away.
    const bool with_output = i == 0 && resources && resources->noutput > 0;
    // Only the first monitor is given the screen's first output; the rest have none. Monitor i
    // starts at x = i * width, so two 1920-wide monitors sit at x 0 and 1920.
    XRRMonitorInfo* monitor = XRRAllocateMonitor(x_->display, with_output ? 1 : 0);
    monitor->name = XInternAtom(x_->display, ("TEST-" + std::to_string(i)).c_str(), False);
    monitor->x = i * width;
    monitor->y = 0;
    monitor->width = width;
    monitor->height = height;
    monitor->mwidth = width / 4;
    monitor->mheight = height / 4;
    if (with_output) monitor->outputs[0] = resources->outputs[0];
    XRRSetMonitor(x_->display, x_->root, monitor);
    XRRFreeMonitors(monitor);
  }
  if (resources) XRRFreeScreenResources(resources);
  XSync(x_->display, False);
}

Rgb Decoded::at(int x, int y) const {
  // Rows are packed three bytes per pixel: (1, 2) on a 1920-wide picture starts at byte (2 * 1920
  // + 1) * 3 = 11523.
  const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

Rgb Decoded::mean_around(int x, int y, int radius) const {
  long r = 0, g = 0, b = 0, n = 0;
  // A radius of 20 averages 41 * 41 = 1681 pixels; integer division rounds each mean down.
  for (int yy = y - radius; yy <= y + radius; ++yy) {
    for (int xx = x - radius; xx <= x + radius; ++xx) {
      const Rgb c = at(xx, yy);
      r += c.r;
      g += c.g;
      b += c.b;
      ++n;
    }
  }
  return {static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)};
}

Decoded decode(const Frame& frame) {
  tjhandle handle = tjInitDecompress();
  Decoded out;
  int colourspace = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(frame.jpeg.data());
  // The header is read first to learn the size and subsampling, so the RGB buffer can be sized
  // before decompressing.
  if (tjDecompressHeader3(handle, data, frame.jpeg.size(), &out.width, &out.height, &out.subsampling,
                          &colourspace) != 0) {
    tjDestroy(handle);
    throw std::runtime_error("not a JPEG");
  }
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  const int status =
      tjDecompress2(handle, data, frame.jpeg.size(), out.rgb.data(), out.width, 0, out.height, TJPF_RGB, 0);
  tjDestroy(handle);
  if (status != 0) throw std::runtime_error("JPEG does not decode");
  return out;
}

bool near(Rgb a, Rgb b, int tolerance) {
  // Each channel may differ by up to `tolerance`, inclusive.
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

}  // namespace zemrix::capture::testing
