#pragma once

// JSON-RPC 2.0 over HTTP at POST /rpc, as the development stand-ins speak it: the envelope checks,
// notifications and the dispatch by method name. What each method does is the stand-in's own.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "http_server/handler.hpp"
#include "tools/json_rpc/rpc_failure.hpp"

namespace kelo::tools {

// One method: takes the call's params, always an object ({} for a call that has none or an empty
// list), and gives the result, or throws RpcFailure for an error object. Methods run on several
// connections at once.
using RpcMethod = std::function<json(const json& params)>;
using RpcMethods = std::map<std::string, RpcMethod, std::less<>>;

// Whether a request may be a batch, a JSON array of calls answered by an array of replies; where
// refused, an array is a call that is not an object.
enum class Batches { answered, refused };

class JsonRpcHandler final : public http::Handler {
 public:
  JsonRpcHandler(RpcMethods methods, Batches batches);

  // POST /rpc (the query ignored): 200 with the reply, or 204 when nothing is to be answered (only
  // notifications). Any other path: 404 "Not found"; any other method: 405 with `allow: POST`; a
  // content type other than application/json (parameters allowed), or none: 415.
  // An error a method throws other than RpcFailure is an internal error (-32603).
  http::Response handle(http::Request& request) const override;

 private:
  std::optional<json> answer(std::string_view body) const;
  std::optional<json> answer_one(const json& call) const;

  RpcMethods methods_;
  Batches batches_;
};

}  // namespace kelo::tools
