#pragma once

// JSON-RPC 2.0 at POST /rpc, answered from the store.

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "kelo_indexer_ui/http/handler.hpp"
#include "tools/dev_indexer/store.hpp"

namespace kelo::dev_indexer {

class RpcHandler : public http::Handler {
 public:
  // `request_exit` is called by server.exit after its answer is made; it must not block.
  RpcHandler(std::shared_ptr<Store> store, std::function<void()> request_exit);

  http::Response handle(http::Request& request) const override;

  // One parsed JSON-RPC call or batch; nullopt when nothing is to be answered (notifications).
  std::optional<json> answer(const std::string& body) const;

 private:
  std::optional<json> answer_one(const json& call) const;
  json dispatch(const std::string& method, const json& params) const;

  std::shared_ptr<Store> store_;
  std::function<void()> request_exit_;
};

// The OpenRPC document of every method, for rpc.discover.
const json& discover_document();

}  // namespace kelo::dev_indexer
