#pragma once

// The accept loop shared by every server on a Unix socket here.

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "http_server/connection_limits.hpp"
#include "http_server/handler.hpp"
#include "http_server/latched_event.hpp"
#include "http_server/os_error.hpp"
#include "http_server/worker_pool.hpp"

namespace kelo::http {

// Accepts connections until `stop` is raised and serves each on one thread of `workers`, in
// turn; the loop never waits for them. The stop is looked at before every accept, so that it takes
// effect also while connections keep coming or no descriptor is free. Transient errors (out of
// descriptors or memory, a client that gave up) are retried after a pause of 5 ms doubling to 1 s;
// any other accept error is returned. Once most of a burst of connections has ended, the memory
// they left is given back to the system (memory_release.hpp).
// Runs on the executor of `acceptor` and `stop`, which must be one thread or one strand.
boost::asio::awaitable<std::optional<OsError>> accept_connections(
    boost::asio::local::stream_protocol::acceptor& acceptor, WorkerPool& workers,
    std::shared_ptr<const Handler> handler, ConnectionLimits limits, LatchedEvent& stop);

}  // namespace kelo::http
