/*
 * Answers `logs.insert` calls sent as JSON-RPC over HTTP and writes each accepted record to out_
 * as one line. handle checks path, verb and envelope, then check_params must pass before
 * format_record may run, since the latter reads required members without testing for them. Calls
 * share the next_logid_ counter and the stream, which out_mutex_ guards. A notification is written
 * like any other record but answered with an empty 204.
 */
#include "tools/proc_sink/sink_handler.hpp"

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kelo::sink {
namespace {

using nlohmann::json;

constexpr std::string_view json_type = "application/json";
constexpr std::string_view text_type = "text/plain";

http::Response json_response(const json& document) {
  http::Response response;
  response.add("content-type", json_type);
  // With replace, invalid UTF-8 is substituted; by default dump would throw.
  response.body.inserted = document.dump(-1, ' ', false, json::error_handler_t::replace);
  return response;
}

http::Response plain(http::status status, std::string_view text) {
  http::Response response;
  response.status = status;
  response.add("content-type", text_type);
  response.body.before = text;
  return response;
}

json error_reply(int code, std::string_view message, const json& id) {
  return {{"jsonrpc", "2.0"}, {"error", {{"code", code}, {"message", message}}}, {"id", id}};
}

// Control characters would break the one-line-per-record output.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
      // Tabs are kept. Without the cast, bytes of multi-byte UTF-8 characters would be negative
      // where char is signed and turn into '?'.
      out += '?';
    } else {
      out += c;
    }
  }
  return out;
}

// Epoch 0 gives "1970-01-01 00:00:00Z". gmtime_r fills the local parts, so concurrent calls share
// no buffer; it returns null when the year does not fit, and the preset text remains.
std::string utc_time(std::int64_t epoch) {
  const std::time_t seconds = static_cast<std::time_t>(epoch);
  std::tm parts{};
  char text[32] = "(bad time)";
  if (::gmtime_r(&seconds, &parts) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return std::string(text) + "Z";
}

// The reason the params are unusable, or nothing when they are fine.
std::optional<std::string> check_params(const json& params) {
  // A call without params arrives here as null and is refused as well.
  if (!params.is_object()) return "params must be an object";
  for (const char* name : {"src", "content"}) {
    const auto it = params.find(name);
    if (it == params.end() || !it->is_string()) return std::string(name) + " must be a string";
  }
  // A missing or null member counts as fine, so test sees just values that are present.
  const auto optional_is = [&](const char* name, auto&& test) {
    const auto it = params.find(name);
    return it == params.end() || it->is_null() || test(*it);
  };
  if (!optional_is("context_name", [](const json& v) { return v.is_string(); })) return "context_name must be a string";
  // is_number_integer goes by the JSON type: 5 passes, 5.0 does not.
  if (!optional_is("loglevel", [](const json& v) { return v.is_number_integer(); })) return "loglevel must be an integer";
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

// Epoch 0, src "db", error true, content "up" and tags "a" and "b" give "1970-01-01 00:00:00Z  db
// ERROR  up  [a,b]".
std::string format_record(const json& params) {
  // The current time stands in when epoch is missing or null.
  std::int64_t epoch = static_cast<std::int64_t>(std::time(nullptr));
  if (const auto it = params.find("epoch"); it != params.end() && it->is_number_integer()) epoch = it->get<std::int64_t>();
  // operator[] on a const json requires the key to exist, which check_params has made sure of for
  // src and content.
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

http::Response SinkHandler::handle(http::Request& request) const {
  // The target is compared whole, so a query such as "/rpc?x=1" gets the 404.
  if (request.head.target() != "/rpc") return plain(http::status::not_found, "Not found");
  if (request.head.method() != http::verb::post) {
    http::Response response = plain(http::status::method_not_allowed, "Method not allowed");
    response.add("allow", "POST");
    return response;
  }

  // With exceptions turned off, a syntax error yields a discarded value instead of a throw.
  const json message = json::parse(request.body, nullptr, false);
  if (message.is_discarded()) return json_response(error_reply(-32700, "Parse error", nullptr));

  const auto id_it = message.is_object() ? message.find("id") : message.end();
  const bool has_id = message.is_object() && id_it != message.end();
  const json id = has_id ? *id_it : json(nullptr);
  // A missing id is acceptable; an object, array or boolean is not, and the error reply then
  // carries null.
  const bool id_ok = !has_id || id.is_null() || id.is_string() || id.is_number();
  // The order of the tests matters: value throws on anything but an object, and the const
  // operator[] needs contains to have succeeded.
  if (!message.is_object() || !id_ok || message.value("jsonrpc", json()) != "2.0" || !message.contains("method") ||
      !message["method"].is_string()) {
    return json_response(error_reply(-32600, "Invalid Request", id_ok ? id : json(nullptr)));
  }
  if (message["method"] != "logs.insert") return json_response(error_reply(-32601, "Method not found", id));

  const json params = message.value("params", json());
  if (const auto problem = check_params(params)) {
    return json_response(error_reply(-32602, "Invalid params: " + *problem, id));
  }

  // Taken after the checks, so refused calls use up no number, while notifications do. Concurrent
  // records may be printed in another order than their numbers, since the lock comes later.
  const std::int64_t logid = next_logid_.fetch_add(1);
  {
    // Formatting before taking the lock keeps the locked part short; the block ends it before the
    // reply is built. endl flushes, so each record shows at once.
    const std::string line = format_record(params);
    const std::lock_guard lock(out_mutex_);
    out_ << line << std::endl;
  }
  if (!has_id) {  // a notification gets no reply
    http::Response response;
    response.status = http::status::no_content;
    return response;
  }
  return json_response({{"jsonrpc", "2.0"}, {"result", {{"logid", logid}}}, {"id", id}});
}

}  // namespace kelo::sink
