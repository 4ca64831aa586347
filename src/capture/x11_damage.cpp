// What was drawn, from the XDamage extension: one damage object on the root window that
// collects every drawing on the screen and sends a notice when it stops being empty. A
// call without a notice costs nothing; after one, it moves what was collected into a
// region and reads the region's rectangles (one round trip).
#include "capture/x11_screen.h"

#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <utility>

namespace zemrix::capture::x11 {

namespace {

class X11DamageWatcher final : public DamageWatcher {
 public:
  explicit X11DamageWatcher(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {
    Display* display = connection_->get();
    int error_base = 0;
    int fixes_event_base = 0;
    int major = 0;
    int minor = 0;
    if (!XDamageQueryExtension(display, &damage_event_base_, &error_base) ||
        !XDamageQueryVersion(display, &major, &minor) ||
        !XFixesQueryExtension(display, &fixes_event_base, &error_base) ||
        !XFixesQueryVersion(display, &major, &minor) || major < 2) {
      log_once("xdamage", "[capture] XDamage nije dostupan; svaki snimak se poredi cijeli");
      return;
    }
    connection_->watch(damage_event_base_ + XDamageNotify, [this](XEvent&) { noticed_ = true; });
    ErrorTrap trap(display);
    damage_ = XDamageCreate(display, connection_->root, XDamageReportNonEmpty);
    parts_ = XFixesCreateRegion(display, nullptr, 0);
    if (auto error = trap.sync_and_check()) {
      log_once("xdamage",
               "[capture] XDamage se ne može koristiti (" + *error + "); svaki snimak se poredi cijeli");
      release();
    }
  }

  ~X11DamageWatcher() override { release(); }

  bool drawn_since_last_call(std::vector<Rect>& drawn) override {
    drawn.clear();
    if (!damage_ || !parts_) return false;
    Display* display = connection_->get();
    connection_->throw_if_lost();
    // A notice only says that something was drawn; the region says what.
    connection_->dispatch_received();
    if (!noticed_) return true;
    noticed_ = false;
    ErrorTrap trap(display);
    XDamageSubtract(display, damage_, None, parts_);
    int count = 0;
    XRectangle* rectangles = XFixesFetchRegion(display, parts_, &count);
    for (int i = 0; rectangles && i < count; ++i) {
      const XRectangle& r = rectangles[i];
      drawn.push_back({r.x, r.y, r.width, r.height});
    }
    if (rectangles) XFree(rectangles);
    trap.throw_if_error("XDamage");
    connection_->throw_if_lost();
    return true;
  }

 private:
  void release() {
    Display* display = connection_->get();
    if (damage_) XDamageDestroy(display, damage_);
    if (parts_) XFixesDestroyRegion(display, parts_);
    damage_ = 0;
    parts_ = 0;
  }

  std::shared_ptr<Connection> connection_;
  int damage_event_base_ = 0;
  Damage damage_ = 0;
  XserverRegion parts_ = 0;
  bool noticed_ = false;
};

}  // namespace

std::unique_ptr<DamageWatcher> make_damage_watcher(std::shared_ptr<Connection> connection) {
  return std::make_unique<X11DamageWatcher>(std::move(connection));
}

}  // namespace zemrix::capture::x11
