/*
 * Gives every target its own spdlog logger, with one standard-output sink shared by them and
 * levels taken from a list of directives. The state is a single registry behind a mutex:
 * install_console_log fills in the filter and the sink once, and console_logger makes loggers on
 * demand. The two may come in either order. A logger made first stays silent until the
 * installation gives it the sink and its level; one made later gets both when it is created.
 */
#include "common/console_log.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "common/environment.hpp"
#include "common/journal_stream.hpp"
#include "common/text.hpp"

namespace kelo {
namespace {

bool parse_level(std::string_view text, spdlog::level::level_enum& level) {
  static constexpr std::pair<std::string_view, spdlog::level::level_enum> names[] = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},   {"error", spdlog::level::err},   {"off", spdlog::level::off},
  };
  for (const auto& [name, value] : names) {
    // Setting bit 0x20 turns an upper-case ASCII letter into its lower-case form ('D' 0x44 becomes
    // 'd' 0x64), so "DEBUG" matches. The names must stay lower case. The four-iterator form also
    // compares lengths, so "warning" does not match "warn".
    if (std::equal(name.begin(), name.end(), text.begin(), text.end(),
                   [](char a, char b) { return a == (b | 0x20); })) {
      level = value;
      return true;
    }
  }
  return false;
}

bool is_target_name(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '-' || c == '.';
  });
}

// "%*": the journal's priority prefix for the line's level, "<7>" for debug and trace.
class JournalPriority final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& message, const std::tm&, spdlog::memory_buf_t& line) override {
    char priority = '7';
    switch (message.level) {
      case spdlog::level::info: priority = '6'; break;
      case spdlog::level::warn: priority = '4'; break;
      case spdlog::level::err: priority = '3'; break;
      case spdlog::level::critical: priority = '2'; break;
      default: break;
    }
    const char prefix[] = {'<', priority, '>'};
    line.append(prefix, prefix + sizeof prefix);
  }
  // spdlog copies a pattern formatter together with its custom flags, and needs this to do so.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<JournalPriority>(); }
};

std::unique_ptr<spdlog::formatter> line_formatter(ConsoleStyle style) {
  if (style == ConsoleStyle::journal) {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    // The flag has to be added before the pattern is set, because set_pattern looks up custom
    // flags while it compiles the text. A warning then reads "<4>warning kelo_indexer_ui::http:
    // ...".
    formatter->add_flag<JournalPriority>('*').set_pattern("%*%l %n: %v");
    return formatter;
  }
  // The "Z" is literal text, true only because the time type is UTC. The markers %^ and %$ enclose
  // the part that is coloured, here the level.
  return std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v",
                                                     spdlog::pattern_time_type::utc);
}

ConsoleStyle style_from_environment() {
  // Tested first, so NO_COLOR plays no part when the output goes to the journal.
  if (is_journal_stream(STDOUT_FILENO, process_env("JOURNAL_STREAM"))) return ConsoleStyle::journal;
  const char* no_color = std::getenv("NO_COLOR");
  return no_color == nullptr || *no_color == '\0' ? ConsoleStyle::coloured : ConsoleStyle::plain;
}

// The installed state; the loggers are made on first use and kept for the life of the process.
struct Registry {
  std::mutex mutex;
  bool installed = false;
  LogFilter filter;
  spdlog::sink_ptr sink;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  static Registry* instance = new Registry;  // never destroyed: loggers may be used during exit
  return *instance;
}

}  // namespace

LogFilter LogFilter::parse(std::string_view text, std::ostream& warnings) {
  LogFilter filter;
  for_each_list_item(text, [&](std::string_view directive) {
    if (directive.empty()) return;
    spdlog::level::level_enum level;
    const auto equals = directive.find('=');
    if (equals == std::string_view::npos) {
      if (parse_level(directive, level)) return;  // a bare level gives way to the global "warn"
    } else {
      const std::string_view target = trim_blanks(directive.substr(0, equals));
      // Both halves must be valid before anything is stored: "kelo=verbose" and "=debug" fall
      // through to the warning below.
      if (is_target_name(target) && parse_level(trim_blanks(directive.substr(equals + 1)), level)) {
        filter.targets_.emplace_back(target, level);
        return;
      }
    }
    warnings << "warning: ignoring log directive that does not parse: \"" << directive << "\"\n";
  });
  return filter;
}

spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
  std::size_t best_length = 0;
  spdlog::level::level_enum level = spdlog::level::warn;
  for (const auto& [name, value] : targets_) {
    // The name must match whole "::" segments: "kelo::http" covers "kelo::http" and
    // "kelo::http::client" but not "kelo::https".
    const bool covers =
        target.starts_with(name) && (target.size() == name.size() || target.substr(name.size()).starts_with("::"));
    // Later directives win among equally specific ones.
    if (covers && name.size() >= best_length) {
      best_length = name.size();
      level = value;
    }
  }
  return level;
}

bool install_console_log(LogFilter filter, ConsoleStyle style) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.installed) return false;
  auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(
      style == ConsoleStyle::coloured ? spdlog::color_mode::always : spdlog::color_mode::never);
  sink->set_formatter(line_formatter(style));
  r.sink = std::move(sink);
  r.filter = std::move(filter);
  r.installed = true;
  // Loggers handed out before the installation are the same objects callers still refer to, so
  // they are updated in place.
  for (auto& [name, logger] : r.loggers) {
    logger->sinks().push_back(r.sink);
    logger->set_level(r.filter.level_for(name));
  }
  return true;
}

bool install_console_log_from_environment(std::ostream& warnings) {
  const char* filter = std::getenv("KELO_LOG");
  return install_console_log(LogFilter::parse(filter ? filter : "", warnings), style_from_environment());
}

spdlog::logger& console_logger(std::string_view target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(target);
  if (it == r.loggers.end()) {
    auto logger = std::make_shared<spdlog::logger>(std::string(target));
    if (r.installed) {
      logger->sinks().push_back(r.sink);
      logger->set_level(r.filter.level_for(target));
    } else {
      // There is no sink yet, so the level keeps events from being processed at all until
      // install_console_log sets the real one.
      logger->set_level(spdlog::level::off);
    }
    it = r.loggers.emplace(std::string(target), std::move(logger)).first;
  }
  // The reference stays valid after the lock is released: entries are not removed from the map,
  // and the registry is never destroyed.
  return *it->second;
}

}  // namespace kelo
