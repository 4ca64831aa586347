// The platform's synthetic-input facility as the input controller sees it.
// Internal to the control component: one implementation per platform (x11_backend.cpp).
#pragma once

#include <memory>
#include <string_view>

namespace zemrix::control {

enum class MouseButton { left, middle, right };

// Calls come from one thread at a time. Actions may be buffered until `finish`. Every
// call except `knows_key`, `can_type` and `lower_case` throws std::runtime_error when
// the platform cannot carry it out (for instance when the display server is gone).
// Injected events follow one another without pauses, and no pointer position aborts
// injection.
class InputBackend {
 public:
  virtual ~InputBackend() = default;

  // Moves the pointer to (x, y) in virtual-desktop pixels.
  virtual void move_pointer(int x, int y) = 0;
  // Presses or releases a mouse button where the pointer is.
  virtual void set_button(MouseButton button, bool pressed) = 0;
  // Turns the vertical wheel by `notches` clicks: positive up (away from the user),
  // negative down.
  virtual void turn_wheel(int notches) = 0;

  // Whether `name` is a key name of docs/control.md (names longer than one character
  // are matched without regard to ASCII case) or a single character with a key symbol.
  virtual bool knows_key(std::string_view name) const = 0;
  // Presses or releases the named key (`knows_key` must hold). A key is released with
  // the name it was pressed with. A character that needs Shift brings Shift with it,
  // unless Shift is already held.
  virtual void set_key(std::string_view name, bool pressed) = 0;

  // Whether `ch` has a key symbol, so that `type_character` can produce it.
  virtual bool can_type(char32_t ch) const = 0;
  // Presses and releases what produces `ch` in the current keyboard layout; a character
  // the layout lacks is produced through a key borrowed for it.
  virtual void type_character(char32_t ch) = 0;

  // The lower-case form of `ch` (itself when it has none).
  virtual char32_t lower_case(char32_t ch) const = 0;

  // Returns once the platform has processed everything sent so far.
  virtual void finish() = 0;
};

// The facility of this platform. Connects at once when it can; never throws.
std::unique_ptr<InputBackend> make_input_backend();

}  // namespace zemrix::control
