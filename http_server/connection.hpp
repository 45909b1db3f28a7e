#pragma once

// Serving one accepted connection: HTTP/1.1 with keep-alive (HTTP/1.0 understood), every request
// answered by one handler.

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "http_server/connection_limits.hpp"
#include "http_server/handler.hpp"

namespace kelo::http {

// Ends when the connection ends: the peer closed it, a request was malformed, an I/O error, or a
// time limit. Nothing is reported but a debug event on the console log.
boost::asio::awaitable<void> serve_connection(boost::asio::local::stream_protocol::socket socket,
                                              std::shared_ptr<const Handler> handler, ConnectionLimits limits = {});

}  // namespace kelo::http
