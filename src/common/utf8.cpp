#include "common/utf8.h"

namespace zemrix::utf8 {

namespace {
bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }
}  // namespace

std::optional<char32_t> next(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  }
  bool ok = length > 0 && pos + length <= text.size();
  for (std::size_t i = 1; ok && i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[pos + i]);
    ok = continuation(byte);
    value = (value << 6) | (byte & 0x3F);
  }
  ok = ok && value >= smallest && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
  pos += ok ? length : 1;
  if (!ok) return std::nullopt;
  return value;
}

std::optional<std::u32string> decode_strict(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) {
    auto character = next(text, pos);
    if (!character) return std::nullopt;
    out.push_back(*character);
  }
  return out;
}

std::u32string decode_lossy(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(next(text, pos).value_or(REPLACEMENT));
  return out;
}

void append(std::string& out, char32_t character) {
  if (character < 0x80) {
    out += static_cast<char>(character);
  } else if (character < 0x800) {
    out += static_cast<char>(0xC0 | (character >> 6));
    out += static_cast<char>(0x80 | (character & 0x3F));
  } else if (character < 0x10000) {
    out += static_cast<char>(0xE0 | (character >> 12));
    out += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (character & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (character >> 18));
    out += static_cast<char>(0x80 | ((character >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (character & 0x3F));
  }
}

std::string encode(char32_t character) {
  std::string out;
  append(out, character);
  return out;
}

std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += !continuation(static_cast<unsigned char>(c));
  return count;
}

}  // namespace zemrix::utf8
