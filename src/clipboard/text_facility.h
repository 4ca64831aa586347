// The platform's clipboard-text facility, as the clipboard synchronisation uses it.
#pragma once

#include <cstddef>
#include <string>

namespace zemrix::clipboard {

// The clipboard's text as valid UTF-8; empty when the clipboard holds no text or cannot
// be read. A text longer than `max_bytes` comes back cut to about that length. Blocks
// for at most a fraction of a second when the clipboard's owner does not answer.
std::string _read_text(std::size_t max_bytes);

// Puts `text` (valid UTF-8) on the clipboard as plain text. Throws std::runtime_error
// with the reason when it could not be placed.
void _write_text(const std::string& text);

}  // namespace zemrix::clipboard
