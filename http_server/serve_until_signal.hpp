#pragma once

// A small server's whole life on a Unix socket: bind, serve until SIGINT or SIGTERM, stop in
// order, remove the socket file. The development stand-ins are such servers; the service has a
// lifecycle of its own (records for the process manager, its exit statuses).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "http_server/connection_limits.hpp"
#include "http_server/handler.hpp"
#include "http_server/latched_event.hpp"
#include "http_server/os_error.hpp"
#include "http_server/worker_pool.hpp"

namespace kelo::http {

// Binds `path` as `listen_unix` does, calls `on_listening`, and serves `handler` on `workers` until
// SIGINT or SIGTERM arrives or `stop` is raised; later signals are absorbed, so the stop runs to its
// end. Then it removes the socket file it bound (a removal that fails is a "Warning: ..." line on
// standard error: the next start replaces the file). Gives the error of the bind, or of an accept
// that failed for good. Runs on a single-threaded executor, the one `stop` was made with.
boost::asio::awaitable<std::optional<OsError>> serve_until_signal(std::string path, WorkerPool& workers,
                                                                  std::shared_ptr<const Handler> handler,
                                                                  ConnectionLimits limits,
                                                                  std::shared_ptr<LatchedEvent> stop,
                                                                  std::function<void()> on_listening);

}  // namespace kelo::http
