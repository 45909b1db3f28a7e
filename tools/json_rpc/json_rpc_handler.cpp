/*
 * Takes an HTTP request through three layers: handle settles path, verb and content type, answer
 * parses the body and splits a batch, and answer_one checks one call's envelope and runs its
 * method. An empty optional from the inner two means that nothing is to be sent, and handle turns
 * it into a 204. JSON-RPC errors travel as ordinary replies with status 200, while 404, 405 and
 * 415 carry plain text.
 */
#include "tools/json_rpc/json_rpc_handler.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

#include "common/text.hpp"
#include "openrpc/error_codes.hpp"

namespace kelo::tools {
namespace {

namespace error_codes = rpc::error_codes;

// Each inner list is a pair that starts with a string, so nlohmann builds objects from them, not
// arrays.
json error_reply(const json& id, std::int64_t code, const std::string& message) {
  return {{"jsonrpc", "2.0"}, {"error", {{"code", code}, {"message", message}}}, {"id", id}};
}

// Callers pass string literals, so the text outlives the response.
http::Response plain(http::status status, std::string_view text) {
  http::Response response;
  response.status = status;
  response.add("content-type", "text/plain");
  response.body.before = text;
  return response;
}

http::Response json_response(const json& reply) {
  http::Response response;
  response.add("content-type", "application/json");
  // By default dump throws on invalid UTF-8, which a method's result or error text may hold;
  // replace substitutes such bytes instead.
  response.body.inserted = reply.dump(-1, ' ', false, json::error_handler_t::replace);
  return response;
}

// "application/json", in any case, alone or with parameters ("application/json; charset=utf-8").
bool is_json_media_type(std::string_view content_type) {
  // Without a ';' find gives npos and substr keeps the whole value. "application/json
  // ;charset=utf-8" is cut to "application/json " and then trimmed.
  const std::string_view type = trim_blanks(content_type.substr(0, content_type.find(';')));
  constexpr std::string_view json_type = "application/json";
  // The lengths must match too, so "application/jsonx" fails. tolower needs the cast because a
  // negative char is undefined there.
  return std::ranges::equal(type, json_type,
                            [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

JsonRpcHandler::JsonRpcHandler(RpcMethods methods, Batches batches) : methods_(std::move(methods)), batches_(batches) {}

http::Response JsonRpcHandler::handle(http::Request& request) const {
  std::string_view target = request.head.target();
  // "/rpc?x=1" becomes "/rpc", while "/rpc/" stays as it is and gets the 404.
  target = target.substr(0, target.find('?'));
  if (target != "/rpc") return plain(http::status::not_found, "Not found");
  if (request.head.method() != http::verb::post) {
    http::Response response = plain(http::status::method_not_allowed, "Method not allowed");
    response.add("allow", "POST");
    return response;
  }
  // A browser posts text/plain, form bodies and the like to another site without asking first,
  // so a body that does not say it is JSON is not read as a call.
  if (!is_json_media_type(request.head[http::field::content_type])) {
    return plain(http::status::unsupported_media_type, "Unsupported media type: send application/json");
  }
  const std::optional<json> reply = answer(request.body);
  if (!reply) {
    http::Response response;
    response.status = http::status::no_content;
    return response;
  }
  return json_response(*reply);
}

std::optional<json> JsonRpcHandler::answer(std::string_view body) const {
  json parsed;
  try {
    parsed = json::parse(body);
  } catch (const json::parse_error& e) {
    return error_reply(nullptr, error_codes::parse_error, std::string("Parse error: ") + e.what());
  }
  // Where batches are refused, an array goes to answer_one and fails there as not an object, so
  // even "[]" gets that message and not the one for an empty batch.
  if (!parsed.is_array() || batches_ == Batches::refused) return answer_one(parsed);
  if (parsed.empty()) return error_reply(nullptr, error_codes::invalid_request, "Invalid Request: empty batch");
  json replies = json::array();
  // Calls run one after another in array order. A notification adds no entry, so the replies can
  // be fewer than the calls.
  for (const json& call : parsed) {
    if (auto reply = answer_one(call)) replies.push_back(std::move(*reply));
  }
  if (replies.empty()) return std::nullopt;
  return replies;
}

// The id is checked first so that later errors can carry it. Envelope errors are returned even for
// a call without an id, with a null id.
std::optional<json> JsonRpcHandler::answer_one(const json& call) const {
  if (!call.is_object()) return error_reply(nullptr, error_codes::invalid_request, "Invalid Request: not an object");
  const auto id_it = call.find("id");
  const bool notification = id_it == call.end();
  // A missing id and an explicit null both become null here; the notification flag keeps them
  // apart, and the explicit null still gets a reply.
  const json id = notification ? json(nullptr) : *id_it;
  if (!id.is_null() && !id.is_string() && !id.is_number()) {
    return error_reply(nullptr, error_codes::invalid_request, "Invalid Request: id must be a string, a number or null");
  }
  const auto version = call.find("jsonrpc");
  if (version == call.end() || *version != "2.0") {
    return error_reply(id, error_codes::invalid_request, "Invalid Request: jsonrpc must be \"2.0\"");
  }
  const auto method = call.find("method");
  if (method == call.end() || !method->is_string()) {
    return error_reply(id, error_codes::invalid_request, "Invalid Request: method must be a string");
  }
  // Stays {} when params is missing, null or an empty list, so methods need not check for those.
  json params = json::object();
  if (const auto it = call.find("params"); it != call.end() && !it->is_null()) {
    if (!it->is_object()) {
      if (it->is_array() && it->empty()) {
        // An empty list is what some clients send for "no parameters".
      } else if (it->is_array()) {
        return error_reply(id, error_codes::invalid_params, "Invalid params: pass parameters by name, in an object");
      } else {
        return error_reply(id, error_codes::invalid_request, "Invalid Request: params must be an object");
      }
    } else {
      params = *it;
    }
  }

  json reply;
  const std::string& name = method->get_ref<const std::string&>();
  const auto found = methods_.find(name);
  // RpcFailure derives from std::exception, so its handler must come first or its code would be
  // lost to internal_error.
  try {
    if (found == methods_.end()) throw RpcFailure(error_codes::method_not_found, "Method not found: " + name);
    reply = {{"jsonrpc", "2.0"}, {"result", found->second(params)}, {"id", id}};
  } catch (const RpcFailure& e) {
    reply = error_reply(id, e.code(), e.what());
  } catch (const std::exception& e) {
    reply = error_reply(id, error_codes::internal_error, std::string("Internal error: ") + e.what());
  }
  // Tested after the method has run: a notification has its effects, but its result or error is
  // dropped.
  if (notification) return std::nullopt;
  return reply;
}

}  // namespace kelo::tools
