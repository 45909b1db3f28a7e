#pragma once

// The development indexer's JSON-RPC methods, answered from the store.

#include <functional>
#include <memory>

#include "tools/dev_indexer/store.hpp"
#include "tools/json_rpc/json_rpc_handler.hpp"

namespace kelo::dev_indexer {

// Every method by name. `request_exit` is called by server.exit once its answer is made; it must
// not block.
tools::RpcMethods indexer_methods(std::shared_ptr<Store> store, std::function<void()> request_exit);

// The OpenRPC document of every method, for rpc.discover.
const json& discover_document();

}  // namespace kelo::dev_indexer
