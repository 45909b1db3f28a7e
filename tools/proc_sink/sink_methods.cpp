/*
 * Checks, numbers and prints the records sent to `logs.insert`. The handler in the returned table
 * runs check_params first, then takes a logid, builds the text with format_record and writes it
 * under a lock. That order matters: format_record reads `src` and `content` without looking for
 * them first, and a refused call uses up no logid. Stream, mutex and counter sit in one shared
 * Printer, so concurrent calls draw from the same sequence.
 */
#include "tools/proc_sink/sink_methods.hpp"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "openrpc/error_codes.hpp"

namespace kelo::sink {
namespace {

using tools::json;

// Control characters would break the one-line-per-record output.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The cast below matters where char is signed: UTF-8 bytes from 0x80 up would be negative there
  // and come out as '?'.
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
      out += '?';
    } else {
      out += c;
    }
  }
  return out;
}

// Epoch 0 gives `1970-01-01 00:00:00Z`. gmtime_r returns null when the year does not fit its int
// field, and the preset text then stays.
std::string utc_time(std::int64_t epoch) {
  const std::time_t seconds = static_cast<std::time_t>(epoch);
  std::tm parts{};
  char text[32] = "(bad time)";
  if (::gmtime_r(&seconds, &parts) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return std::string(text) + "Z";
}

// The reason the params are unusable, or nothing when they are fine.
std::optional<std::string> check_params(const json& params) {
  // On anything but an object, null included, find gives end(), so such params are refused here as
  // a missing `src`.
  for (const char* name : {"src", "content"}) {
    const auto it = params.find(name);
    if (it == params.end() || !it->is_string()) return std::string(name) + " must be a string";
  }
  // Null counts as absent, so `test` sees only real values.
  const auto optional_is = [&](const char* name, auto&& test) {
    const auto it = params.find(name);
    return it == params.end() || it->is_null() || test(*it);
  };
  if (!optional_is("context_name", [](const json& v) { return v.is_string(); })) return "context_name must be a string";
  if (!optional_is("loglevel", [](const json& v) { return v.is_number_integer(); }))
    return "loglevel must be an integer";
  if (!optional_is("error", [](const json& v) { return v.is_boolean(); })) return "error must be a boolean";
  if (!optional_is("epoch", [](const json& v) { return v.is_number_integer(); })) return "epoch must be an integer";
  const bool tags_ok = optional_is("tags", [](const json& v) {
    if (!v.is_array()) return false;
    for (const json& tag : v) {
      if (!tag.is_string()) return false;
    }
    return true;
  });
  if (!tags_ok) return "tags must be an array of strings";
  return std::nullopt;
}

std::string format_record(const json& params) {
  std::int64_t epoch = static_cast<std::int64_t>(std::time(nullptr));
  // A missing or null epoch keeps the current time.
  if (const auto it = params.find("epoch"); it != params.end() && it->is_number_integer())
    epoch = it->get<std::int64_t>();
  std::string line = utc_time(epoch) + "  " + one_line(params["src"].get<std::string>());
  if (const auto it = params.find("error"); it != params.end() && it->is_boolean() && it->get<bool>()) line += " ERROR";
  line += "  " + one_line(params["content"].get<std::string>());
  if (const auto it = params.find("tags"); it != params.end() && it->is_array() && !it->empty()) {
    line += "  [";
    bool first = true;
    for (const json& tag : *it) {
      if (!first) line += ",";
      first = false;
      line += one_line(tag.get<std::string>());
    }
    line += "]";
  }
  return line;
}

}  // namespace

tools::RpcMethods sink_methods(std::ostream& out) {
  struct Printer {
    explicit Printer(std::ostream& to) : out(to) {}
    std::ostream& out;
    std::mutex mutex;  // connections run on several threads
    std::atomic<std::int64_t> next_logid{1};
  };
  // Copies of the handler share this Printer, which cannot itself be copied because of its mutex
  // and atomic.
  auto printer = std::make_shared<Printer>(out);
  return {{"logs.insert", [printer](const json& params) {
             if (const auto problem = check_params(params)) {
               throw tools::RpcFailure(rpc::error_codes::invalid_params, "Invalid params: " + *problem);
             }
             const std::int64_t logid = printer->next_logid.fetch_add(1);
             const std::string line = format_record(params);
             {
               // The line is already built, so the lock covers just the write; endl flushes each
               // record at once.
               const std::lock_guard lock(printer->mutex);
               printer->out << line << std::endl;
             }
             return json{{"logid", logid}};
           }}};
}

}  // namespace kelo::sink
