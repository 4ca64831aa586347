// Diagnostic output: one whole line per diagnostic on standard output.
#pragma once

#include <string_view>

namespace zemrix {

// Writes `line` and a line end to standard output as one unit and flushes it.
// Lines written by different threads never interleave. Never throws.
void log_line(std::string_view line);

// When standard output or standard error is not open (a start without a console),
// points the missing stream(s) at `program.log` in the per-user data directory,
// appending; when that file cannot be opened, at the null device.
void redirect_missing_streams();

}  // namespace zemrix
