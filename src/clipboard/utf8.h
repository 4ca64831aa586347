// UTF-8 helpers of the clipboard: checking and converting texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zemrix::clipboard::utf8 {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF).
bool valid(std::string_view text);

// `text` with every byte that does not belong to a well-formed sequence replaced by
// U+FFFD.
std::string repaired(std::string_view text);

// ISO 8859-1 bytes as UTF-8.
std::string from_latin1(std::string_view latin1);

// UTF-8 as ISO 8859-1; characters outside it become '?'. `text` must be valid.
std::string to_latin1(std::string_view text);

// UTF-8 as UTF-16; malformed bytes become U+FFFD.
std::u16string to_utf16(std::string_view text);

}  // namespace zemrix::clipboard::utf8
