#include "control/control.h"

#include <cxxabi.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <typeinfo>

#include "common/text.h"
#include "control/backend.h"
#include "control/utf8.h"

namespace zemrix::control {
namespace {

using json = nlohmann::json;

constexpr std::string_view VIEW_ONLY_TEXT = "Sesija je u rezimu samo-gledanje";
constexpr std::string_view MISSING_KEY_TEXT = "Nedostaje 'key'";
constexpr std::string_view CTRL_ALT_DEL_TEXT =
    "Ctrl+Alt+Del zahtijeva agenta pokrenutog kao servis sa SYSTEM pravima; Windows ga inace ignorise";
constexpr std::chrono::milliseconds TYPING_PAUSE{5};

// The field `name` of the event, or nullptr when the event has no such field.
const json* field(const json& event, const char* name) {
  if (!event.is_object()) return nullptr;
  const auto it = event.find(name);
  return it == event.end() ? nullptr : &*it;
}

std::string as_json(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A value as problem texts show it: a string as it is, anything else (or nothing) as JSON.
std::string shown(const json* value) {
  if (!value) return "null";
  if (value->is_string()) return value->get<std::string>();
  return as_json(*value);
}

// Parses a whole number text (surrounding white space and a leading '+' allowed),
// independently of the process locale.
template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
  text = trimmed(text);
  if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A position fraction clamped to 0.0..1.0; `name` is the field's name for the message.
double fraction(const json& value, std::string_view name) {
  std::optional<double> number;
  if (value.is_number()) number = value.get<double>();
  if (value.is_string()) number = parse_number<double>(value.get_ref<const std::string&>());
  if (!number || std::isnan(*number)) {
    throw std::invalid_argument("Pozicija '" + std::string(name) + "' nije broj: " + as_json(value));
  }
  return std::clamp(*number, 0.0, 1.0);
}

Point absolute_in(const Geometry& geometry, const json& x, const json& y) {
  // nearbyint rounds halves to the even neighbour in the default rounding mode.
  const double px = std::nearbyint(geometry.left + fraction(x, "x") * geometry.width);
  const double py = std::nearbyint(geometry.top + fraction(y, "y") * geometry.height);
  return Point{static_cast<int>(px), static_cast<int>(py)};
}

Point event_position(const Geometry& geometry, const json& event, double absent) {
  const json* x = field(event, "x");
  const json* y = field(event, "y");
  return absolute_in(geometry, x ? *x : json(absent), y ? *y : json(absent));
}

// The wheel amount as an int, fractions cut toward zero.
int wheel_amount(const json& event) {
  const json* value = field(event, "amount");
  if (!value) return 0;
  std::optional<double> number;
  if (value->is_number_unsigned()) {
    number = static_cast<double>(value->get<std::uint64_t>());
  } else if (value->is_number_integer()) {
    number = static_cast<double>(value->get<std::int64_t>());
  } else if (value->is_number_float()) {
    number = std::trunc(value->get<double>());
  } else if (value->is_string()) {
    if (auto whole = parse_number<std::int64_t>(value->get_ref<const std::string&>())) {
      number = static_cast<double>(*whole);
    }
  }
  if (!number || std::isnan(*number)) {
    throw std::invalid_argument("'amount' nije cijeli broj: " + as_json(*value));
  }
  if (*number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max()) {
    throw std::out_of_range("'amount' je izvan opsega: " + as_json(*value));
  }
  return static_cast<int>(*number);
}

std::optional<MouseButton> button_named(std::string_view name) {
  // In the order of _BUTTONS.
  constexpr std::array<MouseButton, _BUTTONS.size()> buttons = {MouseButton::left, MouseButton::right,
                                                                MouseButton::middle};
  const auto it = std::find(_BUTTONS.begin(), _BUTTONS.end(), name);
  if (it == _BUTTONS.end()) return std::nullopt;
  return buttons[static_cast<std::size_t>(it - _BUTTONS.begin())];
}

std::string alias_of(const std::string& name) {
  const auto alias = _KEY_ALIASES.find(name);
  return alias == _KEY_ALIASES.end() ? name : alias->second;
}

std::string text_field(const json& value, std::string_view name) {
  if (!value.is_string()) throw std::invalid_argument("'" + std::string(name) + "' nije tekst: " + as_json(value));
  return value.get<std::string>();
}

std::vector<std::string> modifier_names(const json& event) {
  const json* value = field(event, "modifiers");
  if (!value || value->is_null()) return {};
  const bool all_text = value->is_array() && std::all_of(value->begin(), value->end(),
                                                         [](const json& m) { return m.is_string(); });
  if (!all_text) throw std::invalid_argument("'modifiers' nije niz naziva tastera: " + as_json(*value));
  std::vector<std::string> names;
  for (const auto& modifier : *value) names.push_back(alias_of(modifier.get<std::string>()));
  return names;
}

std::u32string characters_of(const std::string& text) {
  auto characters = utf8::decode_strict(text);
  if (!characters) throw std::invalid_argument("Tekst nije ispravan UTF-8");
  return *characters;
}

std::string code_point_text(char32_t ch) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(ch));
  return buffer;
}

// "Kind: message" for a failure, the kind being the exception's class name without
// its namespaces.
std::string failure_text(const std::exception& failure) {
  const char* mangled = typeid(failure).name();
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  std::string kind = status == 0 && demangled ? demangled.get() : mangled;
  if (const auto colons = kind.rfind("::"); colons != std::string::npos) kind.erase(0, colons + 2);
  return kind + ": " + failure.what();
}

void check_known(const InputBackend& backend, const std::string& name) {
  if (!backend.knows_key(name)) throw std::invalid_argument("Nepoznat taster: " + name);
}

// Presses the keys in order and releases them in reverse order. Nothing is pressed when
// a name is unknown; keys already down are released when pressing fails half way.
void press_chord(InputBackend& backend, const std::vector<std::string>& names) {
  for (const auto& name : names) check_known(backend, name);
  std::size_t pressed = 0;
  try {
    for (; pressed < names.size(); ++pressed) backend.set_key(names[pressed], true);
  } catch (...) {
    while (pressed > 0) backend.set_key(names[--pressed], false);
    throw;
  }
  while (pressed > 0) backend.set_key(names[--pressed], false);
  backend.finish();
}

std::string lower_case_key(const InputBackend& backend, const std::string& name) {
  if (auto ch = single_character(name)) return utf8::encode(backend.lower_case(*ch));
  return ascii_lower(name);
}

// Types the characters one by one with a pause between them. Returns false when the
// controller was disabled on the way, leaving the rest untyped.
bool type_characters(InputBackend& backend, const std::u32string& characters,
                     const std::atomic<bool>& enabled) {
  for (char32_t ch : characters) {
    if (!backend.can_type(ch)) {
      throw std::invalid_argument("Znak " + code_point_text(ch) + " se ne moze otkucati");
    }
  }
  for (std::size_t i = 0; i < characters.size(); ++i) {
    if (i > 0) {
      std::this_thread::sleep_for(TYPING_PAUSE);
      if (!enabled) return false;
    }
    backend.type_character(characters[i]);
    backend.finish();
  }
  return true;
}

// A line end written as carriage return and line feed is one Enter, not two.
std::u32string joined_line_ends(std::u32string characters) {
  std::u32string out;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    if (characters[i] == U'\r' && i + 1 < characters.size() && characters[i + 1] == U'\n') continue;
    out.push_back(characters[i]);
  }
  return out;
}

}  // namespace

InputController::InputController(Geometry geometry, bool enabled)
    : enabled_(enabled), geometry_(geometry), backend_(make_input_backend()) {}

InputController::~InputController() = default;

Geometry InputController::geometry() const {
  std::lock_guard lock(geometry_mutex_);
  return geometry_;
}

void InputController::set_geometry(Geometry geometry) {
  std::lock_guard lock(geometry_mutex_);
  geometry_ = geometry;
}

bool InputController::enabled() const { return enabled_; }

void InputController::set_enabled(bool enabled) { enabled_ = enabled; }

Point InputController::_absolute(const nlohmann::json& x, const nlohmann::json& y) const {
  return absolute_in(geometry(), x, y);
}

std::optional<std::string> InputController::apply(const nlohmann::json& event) {
  if (!enabled_) return std::string(VIEW_ONLY_TEXT);
  try {
    std::lock_guard lock(apply_mutex_);
    return carry_out(event, geometry());
  } catch (const std::exception& failure) {
    return failure_text(failure);
  } catch (...) {
    return std::string("unknown: nepoznata greska");
  }
}

std::optional<std::string> InputController::carry_out(const nlohmann::json& event,
                                                      const Geometry& geometry) {
  const json* action = field(event, "action");
  const std::string name = action && action->is_string() ? action->get<std::string>() : "";
  if (name == "move" || name == "click" || name == "dblclick" || name == "down" ||
      name == "up" || name == "scroll") {
    return pointer_action(name, event, geometry);
  }
  if (name == "key") return key_action(event);
  if (name == "combo") return combo_action(event);
  if (name == "text") return text_action(event);
  return "Nepoznata akcija: " + shown(action);
}

std::optional<std::string> InputController::pointer_action(const std::string& action,
                                                           const nlohmann::json& event,
                                                           const Geometry& geometry) {
  InputBackend& backend = *backend_;
  if (action == "move") {
    const Point at = event_position(geometry, event, 0.0);
    backend.move_pointer(at.x, at.y);
  } else if (action == "scroll") {
    const Point at = event_position(geometry, event, 0.5);
    const int amount = wheel_amount(event);
    backend.move_pointer(at.x, at.y);
    if (amount != 0) backend.turn_wheel(amount);
  } else {
    const json* button_field = field(event, "button");
    const auto button = button_field ? (button_field->is_string()
                                            ? button_named(button_field->get_ref<const std::string&>())
                                            : std::nullopt)
                                     : MouseButton::left;
    if (!button) return "Nepoznato dugme: " + shown(button_field);
    const Point at = event_position(geometry, event, 0.0);
    backend.move_pointer(at.x, at.y);
    const int clicks = action == "click" ? 1 : action == "dblclick" ? 2 : 0;
    for (int i = 0; i < clicks; ++i) {
      backend.set_button(*button, true);
      backend.set_button(*button, false);
    }
    if (action == "down") backend.set_button(*button, true);
    if (action == "up") backend.set_button(*button, false);
  }
  backend.finish();
  return std::nullopt;
}

std::optional<std::string> InputController::key_action(const nlohmann::json& event) {
  const json* key_field = field(event, "key");
  if (!key_field || key_field->is_null()) return std::string(MISSING_KEY_TEXT);
  const std::string key = alias_of(text_field(*key_field, "key"));
  if (key.empty()) return std::string(MISSING_KEY_TEXT);
  InputBackend& backend = *backend_;
  std::vector<std::string> chord = modifier_names(event);
  if (!chord.empty()) {
    chord.push_back(lower_case_key(backend, key));
    press_chord(backend, chord);
  } else if (auto ch = single_character(key)) {
    type_characters(backend, std::u32string(1, *ch), enabled_);
  } else {
    press_chord(backend, {lower_case_key(backend, key)});
  }
  return std::nullopt;
}

std::optional<std::string> InputController::combo_action(const nlohmann::json& event) {
  const json* combo_field = field(event, "combo");
  const auto combo = combo_field && combo_field->is_string()
                         ? COMBOS.find(combo_field->get_ref<const std::string&>())
                         : COMBOS.end();
  if (combo == COMBOS.end()) return "Nepoznata kombinacija: " + shown(combo_field);
  press_chord(*backend_, combo->second);
  if (combo->first == "ctrl_alt_del") return std::string(CTRL_ALT_DEL_TEXT);
  return std::nullopt;
}

std::optional<std::string> InputController::text_action(const nlohmann::json& event) {
  const json* text_value = field(event, "text");
  if (!text_value || text_value->is_null()) return std::nullopt;
  const std::string text = text_field(*text_value, "text");
  if (text.empty()) return std::nullopt;
  if (!type_characters(*backend_, joined_line_ends(characters_of(text)), enabled_)) {
    return std::string(VIEW_ONLY_TEXT);
  }
  return std::nullopt;
}

bool takes_long(const nlohmann::json& event) {
  const json* action = field(event, "action");
  return action && *action == "text";
}

}  // namespace zemrix::control
