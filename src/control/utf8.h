// Single characters of key names. Internal to the control component.
#pragma once

#include "common/utf8.h"

#include <optional>
#include <string_view>

namespace zemrix::control {

// The one character of `text`, or nothing when it holds zero or several (or is not UTF-8).
inline std::optional<char32_t> single_character(std::string_view text) {
  auto characters = utf8::decode_strict(text);
  if (!characters || characters->size() != 1) return std::nullopt;
  return (*characters)[0];
}

}  // namespace zemrix::control
