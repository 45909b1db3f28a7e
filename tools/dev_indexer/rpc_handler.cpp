/*
 * Answers JSON-RPC 2.0 over HTTP. handle checks path and verb and passes the body to answer, which
 * parses it and runs answer_one for a single call or for each entry of a batch; answer_one
 * validates the envelope and lets dispatch pick the Store method by name. Failures thrown below
 * answer_one become error objects there, so one failing call does not stop the rest of a batch. An
 * empty optional means that nothing is to be sent back.
 */
#include "tools/dev_indexer/rpc_handler.hpp"

#include <exception>
#include <string_view>

namespace kelo::dev_indexer {
namespace {

// Pass a null id when the id of the request could not be read.
json error_object(const json& id, int code, const std::string& message) {
  return {{"jsonrpc", "2.0"}, {"error", {{"code", code}, {"message", message}}}, {"id", id}};
}

http::Response json_response(std::string body) {
  http::Response response;
  response.add("content-type", "application/json");
  response.body.inserted = std::move(body);
  return response;
}

// Invalid UTF-8 is replaced instead of throwing, since an error message can quote bytes from the
// request and the reply still has to be written.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

RpcHandler::RpcHandler(std::shared_ptr<Store> store, std::function<void()> request_exit)
    : store_(std::move(store)), request_exit_(std::move(request_exit)) {}

http::Response RpcHandler::handle(http::Request& request) const {
  std::string_view target = request.head.target();
  // Drops the query string, so /rpc?x=1 is accepted as /rpc. Without a question mark find returns
  // npos and the whole target is kept.
  target = target.substr(0, target.find('?'));
  // The path is checked before the verb: GET on another path gives 404, GET on /rpc gives 405 with
  // the allowed verb.
  if (target != "/rpc") {
    http::Response response = json_response(R"({"error":"not found"})");
    response.status = http::status::not_found;
    return response;
  }
  if (request.head.method() != http::verb::post) {
    http::Response response = json_response(R"({"error":"use POST"})");
    response.status = http::status::method_not_allowed;
    response.add("allow", "POST");
    return response;
  }
  const std::optional<json> reply = answer(request.body);
  // Only notifications came in, so the answer is 204 without a body.
  if (!reply) {
    http::Response response;
    response.status = http::status::no_content;
    return response;
  }
  return json_response(dump(*reply));
}

std::optional<json> RpcHandler::answer(const std::string& body) const {
  json parsed;
  try {
    parsed = json::parse(body);
  } catch (const json::parse_error& e) {
    return error_object(nullptr, parse_error, std::string("Parse error: ") + e.what());
  }
  if (!parsed.is_array()) return answer_one(parsed);
  // An empty batch gets one error object, not an empty array.
  if (parsed.empty()) return error_object(nullptr, invalid_request, "Invalid Request: empty batch");
  json replies = json::array();
  for (const json& call : parsed) {
    // Calls run one after another in batch order. Three calls with one notification among them
    // give two replies.
    if (auto reply = answer_one(call)) replies.push_back(std::move(*reply));
  }
  if (replies.empty()) return std::nullopt;
  return replies;
}

std::optional<json> RpcHandler::answer_one(const json& call) const {
  if (!call.is_object()) return error_object(nullptr, invalid_request, "Invalid Request: not an object");
  const auto id_it = call.find("id");
  // Only a missing id makes a notification; an explicit null id still gets a reply. An invalid
  // envelope is answered with an error even without an id, because the flag is not used until the
  // call has run.
  const bool notification = id_it == call.end();
  const json id = notification ? json(nullptr) : *id_it;
  if (!id.is_null() && !id.is_string() && !id.is_number()) {
    return error_object(nullptr, invalid_request, "Invalid Request: id must be a string, a number or null");
  }
  const auto version = call.find("jsonrpc");
  if (version == call.end() || *version != "2.0") {
    return error_object(id, invalid_request, "Invalid Request: jsonrpc must be \"2.0\"");
  }
  const auto method = call.find("method");
  if (method == call.end() || !method->is_string()) {
    return error_object(id, invalid_request, "Invalid Request: method must be a string");
  }
  // Missing, null and empty-list params all reach the method as an empty object. A filled list is
  // refused as invalid params, and a string or number as an invalid request.
  json params = json::object();
  if (const auto it = call.find("params"); it != call.end() && !it->is_null()) {
    if (!it->is_object()) {
      if (it->is_array() && it->empty()) {
        // An empty list is what some clients send for "no parameters".
      } else if (it->is_array()) {
        return error_object(id, invalid_params, "Invalid params: pass parameters by name, in an object");
      } else {
        return error_object(id, invalid_request, "Invalid Request: params must be an object");
      }
    } else {
      params = *it;
    }
  }

  json reply;
  try {
    reply = {{"jsonrpc", "2.0"}, {"result", dispatch(method->get<std::string>(), params)}, {"id", id}};
  } catch (const RpcFailure& e) {
    // The failure keeps the code chosen where it was thrown; other standard exceptions become the
    // general internal error below.
    reply = error_object(id, e.code(), e.what());
  } catch (const std::exception& e) {
    reply = error_object(id, -32603, std::string("Internal error: ") + e.what());
  }
  // The method has run by now, so a notification takes effect, but its result or error is dropped.
  if (notification) return std::nullopt;
  return reply;
}

// Names are compared exactly, including case. An unknown one throws, and answer_one turns that
// into the method-not-found reply.
json RpcHandler::dispatch(const std::string& method, const json& params) const {
  Store& s = *store_;
  if (method == "rpc.discover") return discover_document();
  if (method == "server.ping") return {{"status", "ok"}, {"version", KELO_DEV_INDEXER_VERSION}};
  if (method == "server.stats") return s.stats();
  if (method == "server.exit") {
    request_exit_();
    return {{"success", true}, {"message", "Server is shutting down"}};
  }
  if (method == "db.list") return s.list();
  if (method == "db.create") return s.create(params);
  if (method == "db.delete") return s.remove(params);
  if (method == "db.close") return s.close(params);
  if (method == "db.select") return s.select(params);
  if (method == "db.info") return s.info(params);
  if (method == "schema.get") return s.schema(params);
  if (method == "doc.add") return s.add(params);
  if (method == "doc.add_batch") return s.add_batch(params);
  if (method == "doc.delete") return s.delete_documents(params);
  if (method == "index.commit") return s.commit(params);
  if (method == "index.reload") return s.reload(params);
  if (method == "search.query") return s.query(params);
  if (method == "search.count") return s.count(params);
  throw RpcFailure(method_not_found, "Method not found: " + method);
}

}  // namespace kelo::dev_indexer
