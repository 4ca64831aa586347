// Clipboard text on X11: the CLIPBOARD selection, as UTF8_STRING first, with the older
// text targets as fallbacks for both readers and owners.
#include <algorithm>

#include "clipboard/text_facility.h"
#include "clipboard/utf8.h"
#include "clipboard/x11_selection.h"

namespace zemrix::clipboard {
namespace {

constexpr const char* UTF8_STRING = "UTF8_STRING";
constexpr const char* PLAIN_UTF8 = "text/plain;charset=utf-8";
constexpr const char* STRING = "STRING";  // ISO 8859-1
constexpr const char* TEXT = "TEXT";      // whatever encoding the owner prefers
constexpr const char* COMPOUND_TEXT = "COMPOUND_TEXT";

bool plain_ascii(const std::string& data) {
  return std::all_of(data.begin(), data.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && byte != 0x1B;
  });
}

bool text_type(const x11::Content& content) {
  return content.type == UTF8_STRING || content.type == PLAIN_UTF8 || content.type == STRING ||
         (content.type == COMPOUND_TEXT && plain_ascii(content.data));
}

// The text of content of a text type, as UTF-8. COMPOUND_TEXT is taken only when it is
// plain ASCII, which it then equals.
std::string decoded(const x11::Content& content) {
  if (content.type == STRING) return utf8::from_latin1(content.data);
  return utf8::repaired(content.data);
}

}  // namespace

std::string _read_text(std::size_t max_bytes) {
  const auto content = x11::read({UTF8_STRING, PLAIN_UTF8, STRING, TEXT}, max_bytes, text_type);
  return content ? decoded(*content) : std::string();
}

void _write_text(const std::string& text) {
  x11::own({
      {UTF8_STRING, UTF8_STRING, text},
      {PLAIN_UTF8, PLAIN_UTF8, text},
      {TEXT, UTF8_STRING, text},
      {STRING, STRING, utf8::to_latin1(text)},
  });
}

}  // namespace zemrix::clipboard
