// A window on the test run's X display that covers the whole screen, holds the input
// focus and records the key and button events that reach it.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zemrix::control::test {

struct KeyEvent {
  bool pressed;
  std::string keysym;  // the key's unshifted symbol, e.g. "Control_L"
  std::string typed;   // the symbol with the event's modifiers applied, e.g. "A"
};

struct ButtonEvent {
  bool pressed;
  unsigned button;
  int x;
  int y;
  bool operator==(const ButtonEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ButtonEvent& event) {
  return out << (event.pressed ? "down " : "up ") << event.button << " at " << event.x << ','
             << event.y;
}

class XTestWindow {
 public:
  XTestWindow() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    Display* d = display_.get();
    const int screen = DefaultScreen(d);
    XSetWindowAttributes attributes{};
    attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                            StructureNotifyMask;
    window_ = XCreateWindow(d, RootWindow(d, screen), 0, 0, DisplayWidth(d, screen),
                            DisplayHeight(d, screen), 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWEventMask, &attributes);
    XMapRaised(d, window_);
    XEvent event;
    do {
      XWindowEvent(d, window_, StructureNotifyMask, &event);
    } while (event.type != MapNotify);
    XSetInputFocus(d, window_, RevertToPointerRoot, CurrentTime);
    XSync(d, True);
  }

  ~XTestWindow() {
    if (display_) XDestroyWindow(display_.get(), window_);
  }

  bool open() const { return display_ != nullptr; }
  Display* display() const { return display_.get(); }

  // Collects what has arrived. The controller has waited for the server to process its
  // input, so one round trip here brings every event it caused.
  void collect() {
    Display* d = display_.get();
    XSync(d, False);
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
      if (event.type == KeyPress || event.type == KeyRelease) {
        char text[32];
        KeySym typed = NoSymbol;
        XLookupString(&event.xkey, text, sizeof text, &typed, nullptr);
        keys_.push_back(KeyEvent{event.type == KeyPress, name_of(XLookupKeysym(&event.xkey, 0)),
                                 name_of(typed)});
      }
      if (event.type == ButtonPress || event.type == ButtonRelease) {
        buttons_.push_back(ButtonEvent{event.type == ButtonPress, event.xbutton.button,
                                       event.xbutton.x_root, event.xbutton.y_root});
      }
    }
  }

  // Key events as "+Symbol" for a press and "-Symbol" for a release.
  std::vector<std::string> key_strokes() {
    collect();
    std::vector<std::string> strokes;
    for (const auto& key : keys_) strokes.push_back((key.pressed ? "+" : "-") + key.keysym);
    keys_.clear();
    return strokes;
  }

  // The symbols that key presses typed, without the modifier keys themselves.
  std::vector<std::string> typed() {
    collect();
    std::vector<std::string> symbols;
    for (const auto& key : keys_) {
      if (key.pressed && key.keysym != "Shift_L") symbols.push_back(key.typed);
    }
    keys_.clear();
    return symbols;
  }

  // Waits until a key press has arrived, at most `limit`; false when none came.
  bool wait_for_key_press(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      collect();
      for (const auto& key : keys_) {
        if (key.pressed) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  std::vector<ButtonEvent> buttons() {
    collect();
    return std::exchange(buttons_, {});
  }

  std::pair<int, int> pointer() const {
    Window root, child;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(display_.get(), DefaultRootWindow(display_.get()), &root, &child, &root_x,
                  &root_y, &x, &y, &mask);
    return {root_x, root_y};
  }

  static std::string name_of(KeySym keysym) {
    const char* name = XKeysymToString(keysym);
    return name ? name : "NoSymbol";
  }

 private:
  struct Closer {
    void operator()(Display* d) const { XCloseDisplay(d); }
  };
  std::unique_ptr<Display, Closer> display_;
  Window window_ = 0;
  std::vector<KeyEvent> keys_;
  std::vector<ButtonEvent> buttons_;
};

}  // namespace zemrix::control::test
