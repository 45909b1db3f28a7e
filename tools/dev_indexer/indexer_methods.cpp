/*
 * Binds each JSON-RPC method name to the code that answers it, mostly a member function of one
 * shared Store; discovery, ping and exit are answered without it.
 */
#include "tools/dev_indexer/indexer_methods.hpp"

#include <utility>

namespace kelo::dev_indexer {

tools::RpcMethods indexer_methods(std::shared_ptr<Store> store, std::function<void()> request_exit) {
  // The outer lambda borrows the store parameter and is used only within this function. The lambda
  // it returns copies the shared_ptr, so the returned table keeps the store alive.
  const auto on_store = [&store](json (Store::*method)(const json&)) -> tools::RpcMethod {
    return [store, method](const json& params) { return (*store.*method)(params); };
  };
  // For Store methods without parameters; whatever the client sent as params is ignored.
  const auto on_store_alone = [&store](json (Store::*method)()) -> tools::RpcMethod {
    return [store, method](const json&) { return (*store.*method)(); };
  };
  return {
      {"rpc.discover", [](const json&) { return discover_document(); }},
      {"server.ping",
       [](const json&) {
         return json{{"status", "ok"}, {"version", KELO_DEV_INDEXER_VERSION}};
       }},
      {"server.stats", on_store_alone(&Store::stats)},
      {"server.exit",
       [request_exit = std::move(request_exit)](const json&) {
         // Runs before the answer has been returned, so the callback may only schedule the stop;
         // ending the server here would lose the reply.
         request_exit();
         return json{{"success", true}, {"message", "Server is shutting down"}};
       }},
      {"db.list", on_store_alone(&Store::list)},
      {"db.create", on_store(&Store::create)},
      {"db.delete", on_store(&Store::remove)},
      {"db.close", on_store(&Store::close)},
      {"db.select", on_store(&Store::select)},
      {"db.info", on_store(&Store::info)},
      {"schema.get", on_store(&Store::schema)},
      {"doc.add", on_store(&Store::add)},
      {"doc.add_batch", on_store(&Store::add_batch)},
      {"doc.delete", on_store(&Store::delete_documents)},
      {"index.commit", on_store(&Store::commit)},
      {"index.reload", on_store(&Store::reload)},
      {"search.query", on_store(&Store::query)},
      {"search.count", on_store(&Store::count)},
  };
}

}  // namespace kelo::dev_indexer
