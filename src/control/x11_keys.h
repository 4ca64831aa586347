// Our key names and characters as X key symbols. Internal to the control component.
#pragma once

#include <X11/X.h>

#include <optional>
#include <string_view>

namespace zemrix::control {

// The key symbol of a key name: a name of docs/control.md, matched without regard to
// ASCII case, or a single character. Nothing for an unknown name.
std::optional<KeySym> x11_keysym_for_name(std::string_view name);

// The key symbol that types `ch`: line ends give Return; characters with a traditional
// X key symbol get that one, all others their Unicode key symbol. NoSymbol for
// characters that no key can type (control characters other than tab, line feed,
// carriage return, backspace and escape).
KeySym x11_keysym_for_char(char32_t ch);

// The Unicode form of a character's key symbol (the same number for Latin-1).
KeySym x11_unicode_keysym(char32_t ch);

}  // namespace zemrix::control
