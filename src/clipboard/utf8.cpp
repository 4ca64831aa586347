/*
 * Checks and converts UTF-8 by walking the text one code point at a time with zemrix::utf8::next,
 * whose loops rely on it moving pos past each sequence and yielding nothing for a malformed one.
 * Each converter puts U+FFFD or '?' in place of such a sequence.
 */
#include "clipboard/utf8.h"

#include "common/utf8.h"

namespace zemrix::clipboard::utf8 {

bool valid(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (!zemrix::utf8::next(text, pos)) return false;
  }
  return true;
}

std::string repaired(std::string_view text) {
  // A valid text is returned unchanged; the decoding loop runs only for malformed input.
  if (valid(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    zemrix::utf8::append(out, zemrix::utf8::next(text, pos).value_or(zemrix::utf8::REPLACEMENT));
  }
  return out;
}

std::string from_latin1(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (char c : latin1) zemrix::utf8::append(out, static_cast<unsigned char>(c));
  return out;
}

std::string to_latin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto cp = zemrix::utf8::next(text, pos);
    // Code points up to 0xFF are the same values in ISO 8859-1, one byte each.
    out += cp && *cp <= 0xFF ? static_cast<char>(*cp) : '?';
  }
  return out;
}

std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = zemrix::utf8::next(text, pos).value_or(zemrix::utf8::REPLACEMENT);
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      // Above U+FFFF a surrogate pair is built: U+1F600 less 0x10000 is 0xF600, giving 0xD800 +
      // 0x3D and 0xDC00 + 0x200.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
  }
  return out;
}

}  // namespace zemrix::clipboard::utf8
