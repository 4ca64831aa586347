// The desktop shell's facilities on this computer: a tray icon with a menu, and
// notifications (with buttons for access requests). Both live on the host interface's
// GUI thread (one GTK main loop carries the chat window, the tray and the notifications'
// callbacks); calls marked "any thread" hand their work to that thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zemrix::tray {

// An RGBA picture, rows top to bottom, 4 bytes a pixel, not premultiplied.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// One entry of the tray menu. A separator ignores the other fields; a disabled entry is
// shown greyed and never calls `on_click`.
struct MenuItem {
  std::string label;
  bool enabled = false;
  bool separator = false;
  std::function<void()> on_click;  // runs on the GUI thread
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Replaces the picture and the whole menu. Any thread. Never throws.
  virtual void update(const Picture& picture, std::vector<MenuItem> menu) = 0;
  // Removes the icon. Any thread; later updates do nothing. Never throws.
  virtual void stop() = 0;
};

// Creates the tray icon. Call on the GUI thread after GTK is initialised. Throws
// std::runtime_error when this desktop offers no tray.
std::unique_ptr<TrayIcon> make_tray_icon(const std::string& name, const std::string& tooltip,
                                         const Picture& picture, std::vector<MenuItem> menu);

struct NotificationButton {
  std::string label;
  std::string argument;  // handed to the activation callback when pressed
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows a notification of two text lines (`title`, `body`) with the optional logo
  // image. No buttons, no reaction to a click. Any thread. Throws std::runtime_error
  // when it cannot be shown.
  virtual void show(const std::string& title, const std::string& body,
                    const std::optional<std::filesystem::path>& logo) = 0;
  // As `show`, with buttons. `on_activate` runs on the GUI thread with the argument of
  // the pressed button, or an empty text when the notification's body was clicked. A
  // non-empty `tag` names the notification for `withdraw`.
  virtual void show_with_buttons(const std::string& title, const std::string& body,
                                 const std::optional<std::filesystem::path>& logo,
                                 std::vector<NotificationButton> buttons,
                                 std::function<void(const std::string& argument)> on_activate,
                                 const std::string& tag = {}) = 0;
  // Takes the notifications shown with `tag` off the desktop, when they are still there
  // (their buttons have nothing left to answer). Any thread. Never throws.
  virtual void withdraw(const std::string& tag) = 0;
};

// A notifier bound to the application name `app_name`, or std::runtime_error when the
// desktop has no notification service. Any thread.
std::unique_ptr<Notifier> make_notifier(const std::string& app_name);

}  // namespace zemrix::tray
