// The platform's side of the file clipboard.
#pragma once

#include <string>
#include <vector>

namespace zemrix::ostava_fajlovi {

// The paths of the copied files as the clipboard lists them, not yet checked; empty when
// it lists none or cannot be read. May throw.
std::vector<std::string> _procitaj_putanje();

// Places `fajlovi` (existing regular files) on the clipboard as copied files. Throws
// std::runtime_error with the reason when they could not be placed.
void _postavi_putanje(const std::vector<std::string>& fajlovi);

}  // namespace zemrix::ostava_fajlovi
