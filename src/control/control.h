// Input injection: carries out a visitor's mouse and keyboard events on this computer.
//
// Positions arrive as fractions (0.0 to 1.0) of the monitor the visitor views and are
// mapped to absolute pixels of that monitor. Key names, combination names, the wheel
// convention and the problem texts are described in docs/control.md.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zemrix::control {

// A monitor's rectangle in virtual-desktop pixels; `left` and `top` may be negative.
struct Geometry {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Geometry&) const = default;
};

// An absolute position in virtual-desktop pixels.
struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

// Mouse buttons an event may name.
inline constexpr std::array<std::string_view, 3> _BUTTONS = {"left", "right", "middle"};

// Named key combinations; the keys are pressed in the order given.
inline const std::map<std::string, std::vector<std::string>, std::less<>> COMBOS = {
    {"ctrl_alt_del", {"ctrl", "alt", "delete"}},
    {"alt_tab", {"alt", "tab"}},
    {"win", {"win"}},
    {"win_d", {"win", "d"}},
    {"win_e", {"win", "e"}},
    {"win_r", {"win", "r"}},
    {"alt_f4", {"alt", "f4"}},
    {"ctrl_shift_esc", {"ctrl", "shift", "esc"}},
    {"esc", {"esc"}},
    {"print_screen", {"printscreen"}},
};

// Key names of the viewer page translated to our key names; other names pass unchanged.
inline const std::map<std::string, std::string, std::less<>> _KEY_ALIASES = {
    {"ArrowUp", "up"},       {"ArrowDown", "down"},   {"ArrowLeft", "left"},
    {"ArrowRight", "right"}, {"Enter", "enter"},      {"Escape", "esc"},
    {"Backspace", "backspace"}, {"Tab", "tab"},       {"Delete", "delete"},
    {"Home", "home"},        {"End", "end"},          {"PageUp", "pageup"},
    {"PageDown", "pagedown"}, {"Control", "ctrl"},    {"Meta", "win"},
    {"Alt", "alt"},          {"Shift", "shift"},      {" ", "space"},
    {"CapsLock", "capslock"}, {"Insert", "insert"},
};

class InputBackend;

// One per session. Owns its own connection to the display server (opened in the
// constructor, closed in the destructor); a connection that cannot be opened is tried
// again at the next event, and until then every event reports the failure.
//
// Threads: `apply` calls are carried out one at a time (a second caller waits for the
// first). `set_enabled` and `set_geometry` may be called from any thread at any time and
// never wait for a running `apply`. The owner must keep the controller alive until every
// `apply` it started has returned.
class InputController {
 public:
  // `geometry` is the viewed monitor's rectangle. Never throws.
  explicit InputController(Geometry geometry, bool enabled = true);
  // Releases mouse buttons still held by "down" events and gives back the keycodes
  // borrowed for characters missing from the keyboard layout.
  ~InputController();
  InputController(const InputController&) = delete;
  InputController& operator=(const InputController&) = delete;

  // Carries out one input event (the whole JSON object of an `input` message) and
  // returns the problem text for the visitor (docs/control.md lists them), or nothing
  // when all went well. Never throws.
  //
  // Blocks until the display server has processed the injected input. That is a few
  // round trips (well under a millisecond on a local server) for every action except:
  //  - "text": about 5 ms per character after the first (see `takes_long`);
  //  - "scroll": one button press and release per wheel notch, without pauses.
  // While "text" is being typed, `set_enabled(false)` stops it before the next character,
  // and the event is then answered with the view-only text.
  std::optional<std::string> apply(const nlohmann::json& event);

  // Maps a fractional position (numbers or numeric strings, clamped to 0.0..1.0) to
  // absolute pixels of the current geometry, rounding halves to even. A fraction of 1.0
  // gives the right (bottom) edge itself: left + width (top + height).
  // Throws std::invalid_argument when a value is not a number.
  Point _absolute(const nlohmann::json& x, const nlohmann::json& y) const;

  Geometry geometry() const;
  // The monitor the visitor now views; takes effect from the next event.
  void set_geometry(Geometry geometry);

  bool enabled() const;
  // While disabled, every event is answered with the view-only text and injects nothing.
  void set_enabled(bool enabled);

 private:
  std::optional<std::string> carry_out(const nlohmann::json& event, const Geometry& geometry);
  std::optional<std::string> pointer_action(const std::string& action, const nlohmann::json& event,
                                            const Geometry& geometry);
  std::optional<std::string> key_action(const nlohmann::json& event);
  std::optional<std::string> combo_action(const nlohmann::json& event);
  std::optional<std::string> text_action(const nlohmann::json& event);

  std::atomic<bool> enabled_;
  mutable std::mutex geometry_mutex_;
  Geometry geometry_;
  std::mutex apply_mutex_;
  std::unique_ptr<InputBackend> backend_;
};

// True for events whose `apply` can take long enough that a caller on an event loop
// should run it elsewhere: "text" events (5 ms per character).
bool takes_long(const nlohmann::json& event);

}  // namespace zemrix::control
