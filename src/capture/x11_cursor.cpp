// The pointer on X11: its position from XQueryPointer, its image from XFixes. The image
// is read again only after the server reported that it changed.
#include "capture/x11_screen.h"

#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <utility>

namespace zemrix::capture::x11 {

namespace {

// Frees the XFixes image with XFree on every return from read_image.
struct XFreeDeleter {
  void operator()(void* data) const { XFree(data); }
};

class X11Cursor final : public Cursor {
 public:
  explicit X11Cursor(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {
    Display* display = connection_->get();
    int error_base = 0;
    int major = 0;
    int minor = 0;
    // Images need XFixes 2 or newer; without it image() always returns null and the serial never
    // changes.
    has_images_ = XFixesQueryExtension(display, &fixes_event_base_, &error_base) &&
                  XFixesQueryVersion(display, &major, &minor) && major >= 2;
    if (!has_images_) {
      log_once("xfixes", "[capture] XFixes nije dostupan; u slici se crta ugrađena strelica");
      return;
    }
    // A cursor-change notice marks the cached image stale and bumps the serial that image_serial
    // reports.
    connection_->watch(fixes_event_base_ + XFixesCursorNotify, [this](XEvent&) {
      image_valid_ = false;
      ++serial_;
    });
    XFixesSelectCursorInput(display, connection_->root, XFixesDisplayCursorNotifyMask);
  }

  std::optional<Point> position() override {
    Display* display = connection_->get();
    Window root = 0;
    Window child = 0;
    int root_x = 0;
    int root_y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned int buttons = 0;
    ErrorTrap trap(display);
    const Bool on_screen = XQueryPointer(display, connection_->root, &root, &child, &root_x, &root_y,
                                         &window_x, &window_y, &buttons);
    // XQueryPointer returns False when the pointer is on another screen; then, as on an X error,
    // no position is given.
    if (!on_screen || trap.error()) return std::nullopt;
    return Point{root_x, root_y};
  }

  const CursorImage* image() override {
    if (!has_images_) return nullptr;
    // Handles notices already received, so that a change reported before this call invalidates the
    // cache first.
    take_notices();
    if (!image_valid_) read_image();
    // A failed read leaves image_valid_ false, so null is returned and the next call reads again.
    return image_valid_ ? &image_ : nullptr;
  }

  std::uint64_t image_serial() override {
    take_notices();
    return serial_;
  }

 private:
  void take_notices() {
    if (has_images_) connection_->dispatch_received();
  }

  void read_image() {
    Display* display = connection_->get();
    ErrorTrap trap(display);
    std::unique_ptr<XFixesCursorImage, XFreeDeleter> cursor(XFixesGetCursorImage(display));
    if (!cursor || trap.error()) return;
    image_.width = cursor->width;
    image_.height = cursor->height;
    image_.hot_x = cursor->xhot;
    image_.hot_y = cursor->yhot;
    // Xlib hands the 32-bit ARGB pixels over in longs.
    image_.argb.resize(static_cast<std::size_t>(cursor->width) * cursor->height);
    // The pixels arrive as unsigned long, 64 bits on LP64; the cast keeps the low 32 bits, which
    // hold the ARGB value.
    std::transform(cursor->pixels, cursor->pixels + image_.argb.size(), image_.argb.begin(),
                   [](unsigned long pixel) { return static_cast<std::uint32_t>(pixel); });
    image_valid_ = true;
  }

  std::shared_ptr<Connection> connection_;
  bool has_images_ = false;
  int fixes_event_base_ = 0;
  CursorImage image_;
  bool image_valid_ = false;
  std::uint64_t serial_ = 0;
};

}  // namespace

std::unique_ptr<Cursor> make_cursor(std::shared_ptr<Connection> connection) {
  return std::make_unique<X11Cursor>(std::move(connection));
}

}  // namespace zemrix::capture::x11
