// UTF-8 decoding and encoding. Well-formed means no overlong forms, no surrogates and
// nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zemrix::utf8 {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

// The character at `pos`, moving `pos` past it; nothing for a byte that does not start a
// well-formed sequence, moving past that one byte.
std::optional<char32_t> next(std::string_view text, std::size_t& pos);

// The characters of `text`, or nothing when it is not well-formed.
std::optional<std::u32string> decode_strict(std::string_view text);

// The characters of `text`, each byte that does not start a well-formed sequence as U+FFFD.
std::u32string decode_lossy(std::string_view text);

void append(std::string& out, char32_t character);
std::string encode(char32_t character);

// The number of characters (code points) of well-formed `text`.
std::size_t code_points(std::string_view text);

}  // namespace zemrix::utf8
