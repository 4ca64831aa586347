// The input facility on X11: XTest on a connection of its own.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "control/backend.h"
#include "control/x11_keys.h"
#include "common/xlib_displays.h"

namespace zemrix::control {
namespace {

// How many otherwise unused keycodes one controller may borrow at a time for characters
// the layout lacks. The rest stay free for other controllers and programs.
constexpr std::size_t MAX_BORROWED_KEYCODES = 8;

constexpr unsigned WHEEL_UP_BUTTON = 4;
constexpr unsigned WHEEL_DOWN_BUTTON = 5;

struct DisplayCloser {
  void operator()(Display* display) const {
    std::lock_guard closing(xlib_display_lock());
    XCloseDisplay(display);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
  void operator()(void* data) const { XFree(data); }
};

unsigned x_button(MouseButton button) {
  switch (button) {
    case MouseButton::left: return 1;
    case MouseButton::middle: return 2;
    case MouseButton::right: return 3;
  }
  return 1;
}

// Where a key symbol sits: its keycode and whether Shift is needed for it.
struct KeyPlace {
  KeyCode code = 0;
  bool shifted = false;
};

// A copy of the server's core keyboard mapping.
class Keymap {
 public:
  void load(Display* display) {
    XDisplayKeycodes(display, &min_code_, &max_code_);
    const int count = max_code_ - min_code_ + 1;
    int per_code = 0;
    std::unique_ptr<KeySym, XFreeDeleter> symbols(
        XGetKeyboardMapping(display, static_cast<KeyCode>(min_code_), count, &per_code));
    if (!symbols || per_code < 1) throw std::runtime_error("Nije moguce procitati raspored tastature");
    per_code_ = per_code;
    symbols_.assign(symbols.get(), symbols.get() + static_cast<std::size_t>(count) * per_code_);
  }

  // The first place of `keysym` in the first group: unshifted places before shifted ones.
  std::optional<KeyPlace> place_of(KeySym keysym) const {
    for (bool shifted : {false, true}) {
      for (int code = min_code_; code <= max_code_; ++code) {
        const auto [plain, with_shift] = levels(code);
        if ((shifted ? with_shift : plain) == keysym) {
          return KeyPlace{static_cast<KeyCode>(code), shifted};
        }
      }
    }
    return std::nullopt;
  }

  bool is_free(int code) const {
    for (int column = 0; column < per_code_; ++column) {
      if (symbol(code, column) != NoSymbol) return false;
    }
    return true;
  }

  // Free keycodes, highest first: physical keyboards rarely send the high ones.
  std::vector<KeyCode> free_codes() const {
    std::vector<KeyCode> codes;
    for (int code = max_code_; code >= min_code_; --code) {
      if (is_free(code)) codes.push_back(static_cast<KeyCode>(code));
    }
    return codes;
  }

  KeySym symbol(int code, int column) const {
    if (code < min_code_ || code > max_code_ || column >= per_code_) return NoSymbol;
    return symbols_[static_cast<std::size_t>(code - min_code_) * per_code_ + column];
  }

  // The keysyms of a keycode with the first group given to it alone (the rest NoSymbol).
  std::vector<KeySym> row_with(KeySym keysym) const {
    std::vector<KeySym> row(per_code_, NoSymbol);
    row[0] = keysym;
    if (per_code_ > 1) row[1] = keysym;
    return row;
  }

  int per_code() const { return per_code_; }

 private:
  // The first group's unshifted and shifted symbols, with the core protocol's rule for a
  // missing second symbol: a letter gives its lower and upper case, anything else repeats.
  std::pair<KeySym, KeySym> levels(int code) const {
    const KeySym first = symbol(code, 0);
    const KeySym second = symbol(code, 1);
    if (second != NoSymbol) return {first, second};
    KeySym lower = NoSymbol;
    KeySym upper = NoSymbol;
    XConvertCase(first, &lower, &upper);
    if (lower != upper) return {lower, upper};
    return {first, first};
  }

  int min_code_ = 8;
  int max_code_ = 255;
  int per_code_ = 1;
  std::vector<KeySym> symbols_;
};

class X11Backend final : public InputBackend {
 public:
  X11Backend() {
    try {
      connect();
    } catch (const std::exception&) {
      // Tried again at the next action, which then reports the failure.
    }
  }

  ~X11Backend() override {
    if (!display_) return;
    try {
      release_everything_held();
      return_borrowed_keycodes();
      XSync(display_.get(), True);
    } catch (const std::exception&) {
      // The connection is closed below either way.
    }
  }

  void move_pointer(int x, int y) override { XTestFakeMotionEvent(display(), -1, x, y, CurrentTime); }

  void set_button(MouseButton button, bool pressed) override {
    const unsigned number = x_button(button);
    XTestFakeButtonEvent(display(), number, pressed ? True : False, CurrentTime);
    auto held = std::find(held_buttons_.begin(), held_buttons_.end(), number);
    if (pressed && held == held_buttons_.end()) held_buttons_.push_back(number);
    if (!pressed && held != held_buttons_.end()) held_buttons_.erase(held);
  }

  void turn_wheel(int notches) override {
    const unsigned button = notches > 0 ? WHEEL_UP_BUTTON : WHEEL_DOWN_BUTTON;
    const std::int64_t clicks = notches > 0 ? notches : -static_cast<std::int64_t>(notches);
    Display* connection = display();
    for (std::int64_t i = 0; i < clicks; ++i) {
      XTestFakeButtonEvent(connection, button, True, CurrentTime);
      XTestFakeButtonEvent(connection, button, False, CurrentTime);
    }
  }

  bool knows_key(std::string_view name) const override {
    return x11_keysym_for_name(name).has_value();
  }

  void set_key(std::string_view name, bool pressed) override {
    if (!pressed) {
      release_named(name);
      return;
    }
    const auto keysym = x11_keysym_for_name(name);
    if (!keysym) throw std::runtime_error("Nepoznat taster: " + std::string(name));
    HeldKey key = press(*keysym, NoSymbol);
    key.name = name;
    held_keys_.push_back(std::move(key));
  }

  bool can_type(char32_t ch) const override { return x11_keysym_for_char(ch) != NoSymbol; }

  void type_character(char32_t ch) override {
    const KeySym keysym = x11_keysym_for_char(ch);
    if (keysym == NoSymbol) throw std::runtime_error("Znak se ne moze otkucati");
    release(press(keysym, x11_unicode_keysym(ch)));
  }

  char32_t lower_case(char32_t ch) const override {
    const char32_t lower = xkb_keysym_to_utf32(xkb_keysym_to_lower(xkb_utf32_to_keysym(ch)));
    return lower != 0 ? lower : ch;
  }

  void finish() override {
    // Discards the events queued for this connection too (keyboard mapping notices),
    // which would otherwise pile up: the connection never reads events.
    XSync(display(), True);
  }

 private:
  // A key pressed through this connection and not yet released.
  struct HeldKey {
    std::string name;
    KeyCode code = 0;
    std::optional<KeyCode> added_shift;  // Shift pressed before the key, for the key
  };

  // A keycode borrowed for a key symbol the layout lacks.
  struct BorrowedCode {
    KeyCode code;
    KeySym keysym;
    std::uint64_t last_use;
  };

  void connect() {
    DisplayPtr display;
    {
      std::lock_guard opening(xlib_display_lock());
      display.reset(XOpenDisplay(nullptr));
    }
    if (!display) {
      throw std::runtime_error(std::string("Nije moguce otvoriti X ekran '") + XDisplayName(nullptr) + "'");
    }
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor)) {
      throw std::runtime_error("X server nema prosirenje XTEST");
    }
    // Keeps injection going while another client grabs the server.
    XTestGrabControl(display.get(), True);
    display_ = std::move(display);
  }

  Display* display() {
    if (!display_) connect();
    return display_.get();
  }

  // Presses `keysym` (or its equivalent `alternative`), with Shift when its place needs
  // Shift and no Shift is held yet.
  HeldKey press(KeySym keysym, KeySym alternative) {
    Display* connection = display();
    keymap_.load(connection);
    const KeyPlace place = place_for(keysym, alternative);
    HeldKey key{{}, place.code, std::nullopt};
    if (place.shifted && !shift_held()) {
      key.added_shift = shift_code();
      XTestFakeKeyEvent(connection, *key.added_shift, True, CurrentTime);
    }
    XTestFakeKeyEvent(connection, place.code, True, CurrentTime);
    return key;
  }

  void release(const HeldKey& key) {
    Display* connection = display();
    XTestFakeKeyEvent(connection, key.code, False, CurrentTime);
    if (key.added_shift) XTestFakeKeyEvent(connection, *key.added_shift, False, CurrentTime);
  }

  // Releases the key pressed last under `name`; nothing when none is held.
  void release_named(std::string_view name) {
    auto held = std::find_if(held_keys_.rbegin(), held_keys_.rend(),
                             [&](const HeldKey& key) { return key.name == name; });
    if (held == held_keys_.rend()) return;
    const HeldKey key = *held;
    held_keys_.erase(std::next(held).base());
    release(key);
  }

  // Where to press `keysym` (or its equivalent `alternative`): its place in the layout,
  // else a borrowed keycode. A shifted place serves only when the layout has a Shift key.
  KeyPlace place_for(KeySym keysym, KeySym alternative) {
    for (KeySym wanted : {keysym, alternative}) {
      if (wanted == NoSymbol) continue;
      if (auto place = keymap_.place_of(wanted); place && (!place->shifted || shift_code())) {
        touch_borrowed(place->code);
        return *place;
      }
    }
    return KeyPlace{borrow_code_for(keysym), false};
  }

  std::optional<KeyCode> shift_code() const {
    for (KeySym shift : {XK_Shift_L, XK_Shift_R}) {
      if (auto place = keymap_.place_of(shift); place && !place->shifted) return place->code;
    }
    return std::nullopt;
  }

  bool shift_held() const {
    return std::any_of(held_keys_.begin(), held_keys_.end(), [&](const HeldKey& key) {
      const KeySym keysym = keymap_.symbol(key.code, 0);
      return key.added_shift || keysym == XK_Shift_L || keysym == XK_Shift_R;
    });
  }

  void touch_borrowed(KeyCode code) {
    for (auto& borrowed : borrowed_) {
      if (borrowed.code == code) borrowed.last_use = ++use_counter_;
    }
  }

  // Gives `keysym` a keycode of its own: a free one while fewer than the limit are
  // borrowed, else the borrowed one used longest ago that is not held down.
  KeyCode borrow_code_for(KeySym keysym) {
    BorrowedCode* slot = nullptr;
    if (borrowed_.size() < MAX_BORROWED_KEYCODES) {
      for (KeyCode code : keymap_.free_codes()) {
        if (!is_borrowed(code)) {
          slot = &borrowed_.emplace_back(BorrowedCode{code, NoSymbol, 0});
          break;
        }
      }
    }
    if (!slot) slot = least_recently_used_free_slot();
    if (!slot) throw std::runtime_error("Nema slobodnog koda tastera za privremeno mapiranje");
    write_row(slot->code, keymap_.row_with(keysym));
    slot->keysym = keysym;
    slot->last_use = ++use_counter_;
    return slot->code;
  }

  bool is_borrowed(KeyCode code) const {
    return std::any_of(borrowed_.begin(), borrowed_.end(),
                       [&](const BorrowedCode& borrowed) { return borrowed.code == code; });
  }

  BorrowedCode* least_recently_used_free_slot() {
    BorrowedCode* oldest = nullptr;
    for (auto& borrowed : borrowed_) {
      const bool held = std::any_of(held_keys_.begin(), held_keys_.end(),
                                    [&](const HeldKey& key) { return key.code == borrowed.code; });
      if (!held && (!oldest || borrowed.last_use < oldest->last_use)) oldest = &borrowed;
    }
    return oldest;
  }

  void write_row(KeyCode code, std::vector<KeySym> row) {
    XChangeKeyboardMapping(display(), code, keymap_.per_code(), row.data(), 1);
  }

  void release_everything_held() {
    Display* connection = display_.get();
    while (!held_keys_.empty()) release_named(held_keys_.back().name);
    for (unsigned button : held_buttons_) XTestFakeButtonEvent(connection, button, False, CurrentTime);
    held_buttons_.clear();
  }

  // Clears each borrowed keycode that still carries what this controller put there.
  void return_borrowed_keycodes() {
    if (borrowed_.empty()) return;
    keymap_.load(display_.get());
    for (const auto& borrowed : borrowed_) {
      if (keymap_.symbol(borrowed.code, 0) == borrowed.keysym) {
        write_row(borrowed.code, std::vector<KeySym>(keymap_.per_code(), NoSymbol));
      }
    }
    borrowed_.clear();
  }

  DisplayPtr display_;
  Keymap keymap_;
  std::vector<HeldKey> held_keys_;
  std::vector<unsigned> held_buttons_;
  std::vector<BorrowedCode> borrowed_;
  std::uint64_t use_counter_ = 0;
};

}  // namespace

std::unique_ptr<InputBackend> make_input_backend() { return std::make_unique<X11Backend>(); }

}  // namespace zemrix::control
