// The X11 grabber: monitors from XRandR, pixels of the root window with XShm into a
// shared-memory buffer that is reused from shot to shot, or with XGetImage when the
// server offers no XShm (or cannot share memory with this process).
#include "capture/x11_screen.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zemrix::capture::x11 {

namespace {

struct MonitorsFree {
  void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};
struct ImageDestroy {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDestroy>;

// BGRX in memory: 32 bits per pixel, red in bits 16-23, least significant byte first.
bool is_bgrx(const XImage& image) {
  return image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xFF0000 &&
         image.green_mask == 0xFF00 && image.blue_mask == 0xFF;
}

// An XImage in a System V shared-memory segment attached by the server.
class ShmImage {
 public:
  ShmImage(Display* display, int screen, int width, int height) : display_(display) {
    try {
      attach(screen, width, height);
    } catch (...) {
      release();
      throw;
    }
  }
  ~ShmImage() { release(); }
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;

  XImage& image() { return *image_; }

 private:
  void attach(int screen, int width, int height) {
    image_ = XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen),
                             ZPixmap, nullptr, &segment_, width, height);
    if (!image_) throw std::runtime_error("XShmCreateImage nije uspio");
    segment_.shmid =
        shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * height, IPC_CREAT | 0600);
    if (segment_.shmid < 0) throw std::runtime_error(std::string("shmget: ") + std::strerror(errno));
    void* address = shmat(segment_.shmid, nullptr, 0);
    // The segment goes away with the last detach, whatever happens next.
    shmctl(segment_.shmid, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void*>(-1))
      throw std::runtime_error(std::string("shmat: ") + std::strerror(errno));
    segment_.shmaddr = image_->data = static_cast<char*>(address);
    segment_.readOnly = False;

    ErrorTrap trap(display_);
    XShmAttach(display_, &segment_);
    if (auto error = trap.sync_and_check()) throw std::runtime_error("XShmAttach: " + *error);
    attached_ = true;
  }

  void release() {
    if (attached_) {
      XShmDetach(display_, &segment_);
      attached_ = false;
    }
    if (image_) {
      image_->data = nullptr;  // the pixels are the segment's, not the image's
      XDestroyImage(image_);
      image_ = nullptr;
    }
    if (segment_.shmaddr) {
      shmdt(segment_.shmaddr);
      segment_.shmaddr = nullptr;
    }
  }

  Display* display_;
  XShmSegmentInfo segment_{};
  XImage* image_ = nullptr;
  bool attached_ = false;
};

class X11Grabber final : public Grabber {
 public:
  explicit X11Grabber(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {
    Display* display = connection_->get();
    int error_base = 0;
    int major = 0;
    int minor = 0;
    has_randr_ = XRRQueryExtension(display, &randr_event_base_, &error_base) &&
                 XRRQueryVersion(display, &major, &minor);
    has_monitors_ = has_randr_ && (major > 1 || (major == 1 && minor >= 5));
    // Monitors set by clients send no notice, so a size change is the only one to watch.
    if (has_randr_) {
      connection_->watch(randr_event_base_ + RRScreenChangeNotify, [this](XEvent& event) {
        XRRUpdateConfiguration(&event);
        screen_changed_ = true;
      });
      XRRSelectInput(display, connection_->root, RRScreenChangeNotifyMask);
    }
    use_shm_ = XShmQueryExtension(display);
    if (!use_shm_) log_once("xshm", "[capture] XShm nije dostupan; slike se uzimaju sa XGetImage");
  }

  std::vector<Rect> monitors() override {
    connection_->throw_if_lost();
    connection_->dispatch_received();
    const auto now = std::chrono::steady_clock::now();
    if (screen_changed_ || monitors_.empty() || now - monitors_read_at_ >= MONITORS_MAX_AGE) {
      screen_changed_ = false;
      monitors_ = read_monitors();
      monitors_read_at_ = now;
    }
    return monitors_;
  }

  void forget_monitors() override { monitors_.clear(); }

  void select_area(const Rect& area) override {
    if (area.width <= 0 || area.height <= 0) throw std::runtime_error("prazna oblast ekrana");
    if (area == area_ && (shm_ || !plain_.empty())) return;
    shm_.reset();
    plain_.clear();
    area_ = area;
    if (use_shm_ && !make_shm_buffer()) use_shm_ = false;
    if (!shm_) plain_.assign(static_cast<std::size_t>(area.width) * area.height * BYTES_PER_PIXEL, 0);
  }

  void shoot_rows(int first_row, int row_count) override {
    if (row_count <= 0) return;
    if (shm_) {
      shoot_shared(first_row, row_count);
    } else {
      shoot_plain(first_row, row_count);
    }
  }

  Pixels buffer() override {
    if (shm_) {
      XImage& image = shm_->image();
      return {reinterpret_cast<std::uint8_t*>(image.data), image.width, image.height,
              static_cast<std::size_t>(image.bytes_per_line)};
    }
    return {plain_.data(), area_.width, area_.height,
            static_cast<std::size_t>(area_.width) * BYTES_PER_PIXEL};
  }

 private:
  std::vector<Rect> read_monitors() {
    Display* display = connection_->get();
    ErrorTrap trap(display);
    std::vector<Rect> result;
    if (has_monitors_) {
      int count = 0;
      std::unique_ptr<XRRMonitorInfo, MonitorsFree> list(
          XRRGetMonitors(display, connection_->root, True, &count));
      for (int i = 0; list && i < count; ++i) {
        const XRRMonitorInfo& m = list.get()[i];
        if (m.width > 0 && m.height > 0) result.push_back({m.x, m.y, m.width, m.height});
      }
    }
    trap.throw_if_error("XRandR");
    connection_->throw_if_lost();
    if (result.empty()) {
      result.push_back(
          {0, 0, DisplayWidth(display, connection_->screen), DisplayHeight(display, connection_->screen)});
    }
    return result;
  }

  bool make_shm_buffer() {
    try {
      auto made =
          std::make_unique<ShmImage>(connection_->get(), connection_->screen, area_.width, area_.height);
      if (!is_bgrx(made->image())) throw std::runtime_error("ekran nije u 24/32-bitnom BGRX formatu");
      shm_ = std::move(made);
      return true;
    } catch (const std::exception& e) {
      log_once("xshm", std::string("[capture] XShm se ne može koristiti (") + e.what() +
                           "); slike se uzimaju sa XGetImage");
      return false;
    }
  }

  // Only the rows' part of the segment is written: the image is narrowed to them for
  // the request (the server writes at the offset of image.data in the segment).
  void shoot_shared(int first_row, int row_count) {
    Display* display = connection_->get();
    XImage& image = shm_->image();
    char* const whole_data = image.data;
    const int whole_height = image.height;
    image.data = whole_data + static_cast<std::size_t>(first_row) * image.bytes_per_line;
    image.height = row_count;
    ErrorTrap trap(display);
    const Status status =
        XShmGetImage(display, connection_->root, &image, area_.left, area_.top + first_row, AllPlanes);
    image.data = whole_data;
    image.height = whole_height;
    trap.throw_if_error("XShmGetImage");
    connection_->throw_if_lost();
    if (!status) throw std::runtime_error("XShmGetImage nije uspio");
  }

  void shoot_plain(int first_row, int row_count) {
    Display* display = connection_->get();
    ErrorTrap trap(display);
    ImagePtr image(XGetImage(display, connection_->root, area_.left, area_.top + first_row, area_.width,
                             row_count, AllPlanes, ZPixmap));
    trap.throw_if_error("XGetImage");
    connection_->throw_if_lost();
    if (!image) throw std::runtime_error("XGetImage nije uspio");
    if (!is_bgrx(*image)) throw std::runtime_error("ekran nije u 24/32-bitnom BGRX formatu");
    const std::size_t row_bytes = static_cast<std::size_t>(area_.width) * BYTES_PER_PIXEL;
    for (int y = 0; y < row_count; ++y) {
      std::memcpy(plain_.data() + (first_row + y) * row_bytes,
                  image->data + static_cast<std::size_t>(y) * image->bytes_per_line, row_bytes);
    }
  }

  std::shared_ptr<Connection> connection_;
  bool has_randr_ = false;
  int randr_event_base_ = 0;
  bool has_monitors_ = false;
  bool screen_changed_ = false;
  std::vector<Rect> monitors_;
  std::chrono::steady_clock::time_point monitors_read_at_{};
  bool use_shm_ = false;
  Rect area_{};
  std::unique_ptr<ShmImage> shm_;
  std::vector<std::uint8_t> plain_;
};

}  // namespace

std::unique_ptr<Grabber> make_grabber(std::shared_ptr<Connection> connection) {
  return std::make_unique<X11Grabber>(std::move(connection));
}

}  // namespace zemrix::capture::x11
