#pragma once

// Serving one accepted connection: HTTP/1.1 with keep-alive (HTTP/1.0 understood), every request
// answered by one handler.

#include <chrono>
#include <cstddef>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "kelo_indexer_ui/http_handler.hpp"

namespace kelo::ui {

// A connection that has not delivered a complete request head this long after the server started
// waiting for one (a new connection, or a kept-alive one after its last answer) is closed.
inline constexpr std::chrono::seconds request_head_timeout{75};

// A larger request head is answered 431 and the connection is closed.
inline constexpr std::size_t max_request_head_bytes = 32 * 1024;

struct ConnectionLimits {
  std::chrono::milliseconds head_timeout = request_head_timeout;
  std::size_t max_head_bytes = max_request_head_bytes;
  // 0: bodies are read and thrown away, whatever their size, and handlers see none. Otherwise
  // handlers get the body, and a larger one is answered 413 and the connection closed.
  std::size_t max_body_bytes = 0;
};

// Ends when the connection ends: the peer closed it, a request was malformed, an I/O error, or the
// head timeout. Nothing is reported but a debug event on the console log.
boost::asio::awaitable<void> serve_http_connection(boost::asio::local::stream_protocol::socket socket,
                                                   std::shared_ptr<const HttpHandler> handler,
                                                   ConnectionLimits limits = {});

}  // namespace kelo::ui
