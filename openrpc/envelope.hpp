#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "openrpc/error.hpp"
#include "openrpc/result.hpp"

namespace kelo::rpc {

// One JSON-RPC 2.0 request. Written with its members in declaration order.
template <class P>
struct JsonRpcRequest {
  JsonRpcRequest(std::string method_name, P parameters, std::uint64_t request_id)
      : method(std::move(method_name)), params(std::move(parameters)), id(request_id) {}

  std::string jsonrpc{"2.0"};
  std::string method;
  P params;
  std::uint64_t id;
};

// The error object of a reply.
struct JsonRpcError {
  std::int64_t code = 0;
  std::string message;
  std::optional<nlohmann::json> data;  // absent and null both mean none
};

// A reply as read by read_rpc_response; `result` and `error` are empty when absent or null.
struct JsonRpcResponse {
  std::string jsonrpc;
  std::uint64_t id = 0;
  std::optional<nlohmann::json> result;
  std::optional<JsonRpcError> error;
};

namespace detail {

// Prefer an order-keeping conversion so that record types whose to_json accepts any basic_json
// keep their members in the order they write them; types that only convert to nlohmann::json
// still work, with the member order of nlohmann::json.
template <class P>
nlohmann::ordered_json params_to_json(const P& params) {
  if constexpr (std::is_constructible_v<nlohmann::ordered_json, const P&>) {
    return nlohmann::ordered_json(params);
  } else {
    return nlohmann::ordered_json(nlohmann::json(params));
  }
}

}  // namespace detail

// The request as compact JSON: `{"jsonrpc":"2.0","method":...,"params":...,"id":N}`.
// Fails with Serialization carrying the writer's text, e.g. for a string that is not UTF-8.
template <class P>
Result<std::string> write_request(const JsonRpcRequest<P>& request) {
  try {
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    document["jsonrpc"] = request.jsonrpc;
    document["method"] = request.method;
    document["params"] = detail::params_to_json(request.params);
    document["id"] = request.id;
    return document.dump();
  } catch (const nlohmann::json::exception& error) {
    return OpenRpcError::from_json_error(error);
  } catch (const std::exception& error) {
    // A to_json of the caller's own that fails in its own way.
    return OpenRpcError::serialization(error.what());
  }
}

// Reads `text` as exactly one reply envelope, strictly: only JSON white space around it (no
// byte-order mark, no NUL byte), and a member twice in the envelope or its
// error object, a missing required member or one of the wrong type makes it unreadable
// (Deserialization, "Failed to parse response: ..."). Members not known are ignored.
Result<JsonRpcResponse> read_rpc_response(std::string_view text);

// Turns a reply text into the caller's result: the error object wins over a result, a reply
// with neither is InvalidResponse, and a result that does not fit R is Deserialization. R is
// read with nlohmann's get<R>() into a fresh value that is returned only when complete.
template <class R>
Result<R> parse_rpc_response(std::string_view text) {
  Result<JsonRpcResponse> response = read_rpc_response(text);
  if (!response) return std::move(response).error();
  if (response->error) {
    JsonRpcError& error = *response->error;
    return OpenRpcError::rpc(error.code, std::move(error.message), std::move(error.data));
  }
  if (!response->result) {
    return OpenRpcError::invalid_response("Response contains neither result nor error");
  }
  try {
    // Moved, not copied: a copy of free JSON recurses as deep as the reply nests.
    if constexpr (std::is_same_v<R, nlohmann::json>)
      return std::move(*response->result);
    else
      return response->result->template get<R>();
  } catch (const std::exception& error) {
    return OpenRpcError::deserialization(std::string("Failed to deserialize result: ") + error.what());
  }
}

}  // namespace kelo::rpc
