// Texts of the host interface: filling translated templates and naming features.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace zemrix::hostui {

// `sablon` with each "{}" replaced by the next of `vrijednosti`, left to right. Slots
// beyond the values stay as they are; a "{}" inside a value is never filled.
std::string popuni(std::string_view sablon, std::initializer_list<std::string_view> vrijednosti);

// The translated name of a feature as the object of "access to ...": its label, or the
// feature's name in upper case when it has none.
std::string oznaka(std::string_view feature);

}  // namespace zemrix::hostui
