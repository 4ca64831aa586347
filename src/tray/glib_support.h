// GLib plumbing shared by the tray icon and the notifier: owning handles for GLib
// objects, the hand-over to the GUI thread (the thread that runs the default main
// context) and the session bus.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

namespace zemrix::tray {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GVariantUnref {
  void operator()(GVariant* value) const {
    if (value) g_variant_unref(value);
  }
};
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using CharPtr = std::unique_ptr<gchar, GFree>;

// The message of `error`, or "nepoznata greska" when there is none.
std::string message_of(const ErrorPtr& error);

// `text` when it is valid UTF-8, else a copy with every invalid sequence replaced by
// U+FFFD. D-Bus strings must be UTF-8, and GTK labels too.
std::string valid_utf8(const std::string& text);

// Queues `task` for the GUI thread's next turn, also when called on the GUI thread
// itself, so that a task never runs inside a signal handler of the objects it replaces.
// A failure escaping `task` is reported to the crash guard.
void post_to_gui_thread(std::function<void()> task);

// Runs `task` at once when called on the GUI thread while it runs its loop, else queues
// it there. A failure escaping `task` is reported to the crash guard.
void invoke_on_gui_thread(std::function<void()> task);

// Runs `task` and reports a failure escaping it to the crash guard instead of letting it
// through (for code called back from C).
void run_guarded(const std::function<void()>& task) noexcept;

// The process's shared session-bus connection; std::runtime_error when there is no
// session bus.
GObjectPtr<GDBusConnection> session_bus();

// Whether `name` has an owner on `bus`; std::runtime_error when the bus does not answer.
bool name_has_owner(GDBusConnection* bus, const char* name);

// Time allowed for a synchronous call to a desktop service.
inline constexpr int DESKTOP_CALL_TIMEOUT_MS = 5000;

}  // namespace zemrix::tray
