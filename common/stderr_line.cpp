#include "common/stderr_line.hpp"

#include <unistd.h>

#include <iostream>

#include "common/environment.hpp"
#include "common/journal_stream.hpp"

namespace kelo {

void write_stderr_line(LinePriority priority, std::string_view line) {
  static const bool to_journal = is_journal_stream(STDERR_FILENO, process_env("JOURNAL_STREAM"));
  if (to_journal) std::cerr << '<' << static_cast<int>(priority) << '>';
  std::cerr << line << std::endl;
}

}  // namespace kelo
