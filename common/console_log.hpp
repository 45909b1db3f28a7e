#pragma once

// The process-wide console log: diagnostic events of the HTTP server and client layers, one line
// each on standard output, filtered per target.

#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/logger.h>

namespace kelo {

// Per-target levels from a filter text such as "kelo_indexer_ui::http=debug,kelo_rpc_openrpc=info".
// Every target not named runs at warning level; a bare level in the text has no effect, since the
// global level is always "warn".
class LogFilter {
 public:
  // Directives that do not parse are skipped with one warning line each on `warnings`.
  static LogFilter parse(std::string_view text, std::ostream& warnings);

  // The level of the most specific directive naming this target or one of its parents
  // ("kelo_indexer_ui" covers "kelo_indexer_ui::http"), else warn.
  spdlog::level::level_enum level_for(std::string_view target) const;

 private:
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets_;
};

// How a console line looks. For a terminal or a file: the time, the level, the target and the
// message, with or without colours. For the journal, which keeps the time itself and reads the
// priority from a leading "<N>" (sd-daemon(3): "<4>" a warning, "<7>" debug): that prefix, the
// level, the target and the message, never a colour.
enum class ConsoleStyle { coloured, plain, journal };

// Installs the console sink on standard output, in `style`. Returns false when a sink is
// installed already.
bool install_console_log(LogFilter filter, ConsoleStyle style);

// Installs the console log as the environment asks: the filter from KELO_LOG (a directive that
// does not parse is skipped with a warning on `warnings`); lines for the journal when standard
// output is the journal's stream (JOURNAL_STREAM), else colours unless NO_COLOR is set to a
// non-empty value. Returns false when a sink is installed already.
bool install_console_log_from_environment(std::ostream& warnings);

// The logger of one target. Before the console log is installed its events go nowhere.
spdlog::logger& console_logger(std::string_view target);

}  // namespace kelo
