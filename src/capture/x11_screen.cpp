#include "capture/x11_screen.h"

#include "common/log.h"
#include "common/paths.h"
#include "common/xlib_displays.h"

#include <pthread.h>
#include <signal.h>

#include <ctime>
#include <mutex>
#include <set>
#include <stdexcept>

namespace zemrix::capture {

namespace x11 {

namespace {

thread_local ErrorTrap* innermost_trap = nullptr;
XErrorHandler handler_before_ours = nullptr;
XIOErrorHandler io_handler_before_ours = nullptr;

// Displays opened here. Xlib's handler for a broken connection is process-wide; for
// these it returns, and the display's own exit handler marks the connection lost
// instead of ending the process.
// A display is closed and struck off under the lock, so that a new display at the freed
// address is entered only after the old one left; the lock is recursive because the
// handler runs inside XCloseDisplay. (Never destroyed: detached capture threads may
// still close displays at exit.)
struct OurDisplays {
  std::recursive_mutex mutex;
  std::set<Display*> displays;
};
OurDisplays& our_displays() {
  static auto* ours = new OurDisplays;
  return *ours;
}

bool is_ours(Display* display) {
  std::lock_guard lock(our_displays().mutex);
  return our_displays().displays.count(display) != 0;
}

int on_x_io_error(Display* display) {
  if (is_ours(display)) return 0;
  return io_handler_before_ours ? io_handler_before_ours(display) : 0;
}

int on_x_error(Display* display, XErrorEvent* event) {
  if (ErrorTrap* trap = ErrorTrap::current()) {
    trap->record(*event);
    return 0;
  }
  // An error on one of ours that no trap expected (a late answer) is not worth the
  // process; the others keep the behaviour they had.
  if (is_ours(display)) return 0;
  return handler_before_ours ? handler_before_ours(display, event) : 0;
}

void on_connection_lost(Display*, void* connection) { static_cast<Connection*>(connection)->lost = true; }

// Writes to a server that went away raise SIGPIPE, which would end the process; with the
// signal blocked they fail with EPIPE, and Xlib marks the connection lost.
sigset_t sigpipe_only() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

// Blocks SIGPIPE on this thread for its lifetime; a SIGPIPE raised meanwhile is taken
// before the signal mask is put back.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    const sigset_t set = sigpipe_only();
    pthread_sigmask(SIG_BLOCK, &set, &before_);
  }
  ~SigpipeBlock() {
    if (sigismember(&before_, SIGPIPE)) return;
    const sigset_t set = sigpipe_only();
    const timespec no_wait{};
    while (sigtimedwait(&set, nullptr, &no_wait) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t before_{};
};

// A grabber for one question on any thread, with SIGPIPE blocked while it lives.
class OneOffGrabber final : public Grabber {
 public:
  OneOffGrabber() : inner_(make_grabber(open_connection())) {}
  std::vector<Rect> monitors() override { return inner_->monitors(); }
  void forget_monitors() override { inner_->forget_monitors(); }
  void select_area(const Rect& area) override { inner_->select_area(area); }
  void shoot_rows(int first_row, int row_count) override { inner_->shoot_rows(first_row, row_count); }
  Pixels buffer() override { return inner_->buffer(); }

 private:
  SigpipeBlock block_;  // outlives the connection
  std::unique_ptr<Grabber> inner_;
};

void install_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    handler_before_ours = XSetErrorHandler(on_x_error);
    io_handler_before_ours = XSetIOErrorHandler(on_x_io_error);
  });
}

std::string describe(Display* display, const XErrorEvent& event) {
  char text[160] = {};
  XGetErrorText(display, event.error_code, text, sizeof text);
  return std::string(text) + " (zahtjev " + std::to_string(event.request_code) + "." +
         std::to_string(event.minor_code) + ")";
}

}  // namespace

void DisplayCloser::operator()(Display* display) const {
  std::lock_guard closing(xlib_display_lock());
  std::lock_guard lock(our_displays().mutex);
  {
    ErrorTrap trap(display);
    XCloseDisplay(display);
  }
  our_displays().displays.erase(display);
}

void Connection::throw_if_lost() const {
  if (lost) throw std::runtime_error("veza sa X ekranom je prekinuta");
}

void Connection::watch(int event_type, EventHandler handler) {
  watchers_.emplace_back(event_type, std::move(handler));
}

void Connection::dispatch_received() {
  for (int queued = XEventsQueued(get(), QueuedAlready); queued > 0; --queued) {
    XEvent event;
    XNextEvent(get(), &event);
    for (auto& [type, handler] : watchers_) {
      if (type == event.type) handler(event);
    }
  }
}

std::shared_ptr<Connection> open_connection() {
  install_error_handler();
  Display* display = nullptr;
  {
    std::lock_guard opening(xlib_display_lock());
    display = XOpenDisplay(nullptr);
  }
  if (!display) {
    throw std::runtime_error("X ekran nije dostupan (DISPLAY=" + paths::env("DISPLAY").value_or("") + ")");
  }
  {
    std::lock_guard lock(our_displays().mutex);
    our_displays().displays.insert(display);
  }
  auto connection = std::make_shared<Connection>();
  connection->display.reset(display);
  XSetIOErrorExitHandler(display, on_connection_lost, connection.get());
  connection->screen = DefaultScreen(display);
  connection->root = RootWindow(display, connection->screen);
  return connection;
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(innermost_trap) { innermost_trap = this; }

ErrorTrap::~ErrorTrap() { innermost_trap = outer_; }

ErrorTrap* ErrorTrap::current() { return innermost_trap; }

void ErrorTrap::record(const XErrorEvent& event) {
  if (!first_) first_ = event;
}

std::optional<std::string> ErrorTrap::error() const {
  if (!first_) return std::nullopt;
  return describe(display_, *first_);
}

std::optional<std::string> ErrorTrap::sync_and_check() {
  XSync(display_, False);
  return error();
}

void ErrorTrap::throw_if_error(const std::string& what) const {
  if (auto text = error()) throw std::runtime_error(what + ": " + *text);
}

void log_once(const std::string& key, const std::string& line) {
  struct Said {
    std::mutex mutex;
    std::set<std::string> keys;
  };
  static auto* said = new Said;
  std::lock_guard lock(said->mutex);
  if (said->keys.insert(key).second) log_line(line);
}

}  // namespace x11

ThreadScreen& thread_screen() {
  struct Kept {
    std::shared_ptr<x11::Connection> connection;
    std::unique_ptr<ThreadScreen> screen;
  };
  thread_local Kept kept;
  // Capture threads keep SIGPIPE blocked for good (see SigpipeBlock).
  thread_local const bool sigpipe_blocked = [] {
    const sigset_t set = x11::sigpipe_only();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
  }();
  (void)sigpipe_blocked;
  // A broken connection is replaced, so a server that comes back is served again.
  if (kept.connection && kept.connection->lost) kept = Kept{};
  if (!kept.screen) {
    auto connection = x11::open_connection();
    auto made = std::make_unique<ThreadScreen>();
    made->grabber = x11::make_grabber(connection);
    made->damage = x11::make_damage_watcher(connection);
    made->cursor = x11::make_cursor(connection);
    kept = Kept{std::move(connection), std::move(made)};
  }
  return *kept.screen;
}

std::unique_ptr<Grabber> open_grabber() { return std::make_unique<x11::OneOffGrabber>(); }

}  // namespace zemrix::capture
