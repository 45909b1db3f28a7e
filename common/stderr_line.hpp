#pragma once

// The lines programs write to standard error themselves: an "Error: ...", a fatal message, a
// "Warning: ...". Under systemd standard error is the journal's stream, which reads a leading "<N>"
// as the line's priority, so that `journalctl -p err` shows a failed start; elsewhere the line is
// written as it is.

#include <string_view>

namespace kelo {

enum class LinePriority { error = 3, warning = 4 };

// Writes `line` and a line break to standard error and flushes it.
void write_stderr_line(LinePriority priority, std::string_view line);

}  // namespace kelo
