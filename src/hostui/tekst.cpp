/*
 * Turns feature names into translated labels and fills "{}" slots of translated templates with
 * values in order. Both go through `jezik::tr`, so the result follows the current language.
 */
#include "hostui/tekst.h"

#include <array>
#include <utility>

#include "jezik/jezik.h"

namespace zemrix::hostui {

namespace {

// Feature names the interface knows by label; a feature not listed here falls back to its own name
// in upper case.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> FEATURE_LABELS = {{
    {"session", "EKRANU OVOG RACUNARA"},
    {"screen", "EKRANU"},
    {"control", "MIŠU I TASTATURI"},
    {"files", "PRENOSU FAJLOVA"},
    {"clipboard", "OSTAVI (KOPIRAJ-ZALIJEPI)"},
}};

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

std::string popuni(std::string_view sablon, std::initializer_list<std::string_view> vrijednosti) {
  constexpr std::string_view slot = "{}";
  std::string out;
  auto value = vrijednosti.begin();
  std::size_t from = 0;
  // The loop ends either when the values run out or when no "{}" is left, and the rest of the
  // template is copied as it is; for example, "{} and {}" with one value "a" gives "a and {}".
  while (value != vrijednosti.end()) {
    const std::size_t at = sablon.find(slot, from);
    if (at == std::string_view::npos) break;
    out.append(sablon.substr(from, at - from));
    out.append(*value++);
    from = at + slot.size();
  }
  out.append(sablon.substr(from));
  return out;
}

std::string oznaka(std::string_view feature) {
  for (const auto& [name, label] : FEATURE_LABELS)
    if (name == feature) return jezik::tr(label);
  // Only ASCII letters are raised, so "files2" becomes "FILES2" and non-ASCII bytes pass through
  // unchanged.
  return jezik::tr(upper_ascii(feature));
}

}  // namespace zemrix::hostui
