// Integers in visitors' messages.
#include "transfer/transfer.h"

#include "common/text.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace zemrix::transfer {

namespace {

constexpr std::int64_t HIGHEST = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t LOWEST = std::numeric_limits<std::int64_t>::min();

IntegerReading value_of(std::int64_t value) { return {IntegerReading::Status::ok, value, {}}; }
IntegerReading not_whole_number() {
  return {IntegerReading::Status::not_whole_number, 0, "Velicina fajla nije cio broj"};
}
IntegerReading wrong_kind() { return {IntegerReading::Status::wrong_kind, 0, {}}; }

IntegerReading from_text(std::string_view text) {
  text = trimmed(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A text that is empty after trimming, or holds only a sign such as "+", holds no digits.
  if (text.empty()) return not_whole_number();
  // Accumulated as a negative number, whose range includes LOWEST; clamped on overflow.
  std::int64_t value = 0;
  bool clamped = false;
  for (char c : text) {
    if (c < '0' || c > '9') return not_whole_number();
    const int digit = c - '0';
    // Checks that value * 10 - digit stays at or above LOWEST; once clamped, the remaining
    // characters are still checked as digits, so "99999999999999999999x" is not a whole number.
    if (value < (LOWEST + digit) / 10) clamped = true;
    if (!clamped) value = value * 10 - digit;
  }
  if (clamped) return value_of(negative ? LOWEST : HIGHEST);
  if (negative) return value_of(value);
  // Positive "9223372036854775808" accumulates exactly to LOWEST, which has no positive negation,
  // so it reads as HIGHEST, just like a clamped value.
  return value_of(value == LOWEST ? HIGHEST : -value);
}

IntegerReading from_float(double number) {
  // Infinities are not caught here; the comparisons below clamp them. Truncation gives 12.9 → 12
  // and -0.5 → 0.
  if (std::isnan(number)) return not_whole_number();
  const double whole = std::trunc(number);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (whole >= 9223372036854775808.0) return value_of(HIGHEST);
  // -2^63 itself fits, so only values strictly below it clamp to LOWEST.
  if (whole < -9223372036854775808.0) return value_of(LOWEST);
  return value_of(static_cast<std::int64_t>(whole));
}

template <typename Json>
IntegerReading read_value(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.template get<std::uint64_t>();
    // An unsigned value above HIGHEST, e.g. 18446744073709551615, clamps to HIGHEST, so it still
    // exceeds MAX_SIZE.
    return value_of(number > static_cast<std::uint64_t>(HIGHEST) ? HIGHEST : static_cast<std::int64_t>(number));
  }
  if (value.is_number_integer()) return value_of(value.template get<std::int64_t>());
  if (value.is_number_float()) return from_float(value.template get<double>());
  if (value.is_string()) return from_text(value.template get_ref<const std::string&>());
  return wrong_kind();
}

template <typename Json>
IntegerReading read_field(const Json& message, std::string_view key) {
  if (!message.is_object()) return wrong_kind();
  const auto found = message.find(key);
  // A missing key reads as ok with value 0, not as wrong_kind; only a non-object message is
  // wrong_kind.
  return found == message.end() ? value_of(0) : read_value(*found);
}

}  // namespace

IntegerReading read_integer(const nlohmann::json& value) { return read_value(value); }
IntegerReading read_integer(const nlohmann::ordered_json& value) { return read_value(value); }

IntegerReading read_integer(const nlohmann::json& message, std::string_view key) {
  return read_field(message, key);
}
IntegerReading read_integer(const nlohmann::ordered_json& message, std::string_view key) {
  return read_field(message, key);
}

}  // namespace zemrix::transfer
