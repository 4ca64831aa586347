// The X11 connection shared by one thread's grabber, damage watcher and cursor, and the
// trap that turns X errors into failures of the call that caused them.
#pragma once

#include "capture/platform.h"

#include <X11/Xlib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zemrix::capture::x11 {

struct DisplayCloser {
  void operator()(Display* display) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct Connection {
  DisplayPtr display;
  Window root = 0;
  int screen = 0;
  // Set when the connection broke (the server went away); every later call on it fails.
  std::atomic<bool> lost{false};

  Display* get() const { return display.get(); }
  void throw_if_lost() const;

  // Events the parts watch. dispatch_received() hands the events already received to
  // their watchers without reading from the server: events come in with the answer to
  // any request, so after a round trip the queue holds every event sent before it.
  using EventHandler = std::function<void(XEvent&)>;
  void watch(int event_type, EventHandler handler);
  void dispatch_received();

 private:
  std::vector<std::pair<int, EventHandler>> watchers_;
};

// Opens the display named by DISPLAY. A connection that breaks later does not end the
// process (Xlib's default): it is marked lost. Throws std::runtime_error when the
// display cannot be reached.
std::shared_ptr<Connection> open_connection();

// While a trap lives, X errors that reach the calling thread are recorded in it instead
// of going to the process's error handler (Xlib's default one ends the process). Traps
// nest; an error goes to the innermost trap of the thread that reads it.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // The first error recorded so far, as text; nothing when none.
  std::optional<std::string> error() const;

  // Waits until the server has handled every request sent so far, then error().
  std::optional<std::string> sync_and_check();

  // Throws std::runtime_error("<what>: <error>") when an error was recorded.
  void throw_if_error(const std::string& what) const;

  // The thread's innermost trap, or null.
  static ErrorTrap* current();
  void record(const XErrorEvent& event);

 private:
  Display* display_;
  ErrorTrap* outer_;
  std::optional<XErrorEvent> first_;
};

// Prints `line` once per process for each distinct `key` (missing extensions).
void log_once(const std::string& key, const std::string& line);

std::unique_ptr<Grabber> make_grabber(std::shared_ptr<Connection> connection);
std::unique_ptr<DamageWatcher> make_damage_watcher(std::shared_ptr<Connection> connection);
std::unique_ptr<Cursor> make_cursor(std::shared_ptr<Connection> connection);

}  // namespace zemrix::capture::x11
