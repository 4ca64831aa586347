// Reading values out of visitors' messages.
#pragma once

#include "transfer/transfer.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace zemrix::agent {

// A whole number as transfer::read_integer reads it. Throws std::invalid_argument for
// anything else, which ends the session.
inline long long json_integer(const nlohmann::ordered_json& value) {
  auto reading = transfer::read_integer(value);
  if (!reading.ok()) throw std::invalid_argument("vrijednost nije cio broj: " + value.dump());
  return reading.value;
}

// A text field, or `fallback` when it is missing or null. Throws std::invalid_argument
// for a value of another kind.
inline std::string json_text(const nlohmann::ordered_json& message, const char* key, std::string fallback = {}) {
  auto found = message.find(key);
  if (found == message.end() || found->is_null()) return fallback;
  if (!found->is_string()) throw std::invalid_argument(std::string("polje '") + key + "' nije tekst");
  return found->get<std::string>();
}

}  // namespace zemrix::agent
