#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "openrpc/result.hpp"

namespace kelo::rpc {

// A stream connected to the Unix-domain socket at `socket_path`. Failures, including an empty
// path or one longer than a socket address holds, are Connection with
// "Failed to connect to <path>: <system text>".
boost::asio::awaitable<Result<boost::asio::local::stream_protocol::socket>> connect_unix_stream(
    std::string socket_path);

// One HTTP/1.1 POST of `body` to the target `path` on a fresh connection to `socket_path`;
// returns the whole response body of a 2xx answer. Interim 1xx answers before it are read past. A
// non-2xx answer is Http "HTTP <code> <reason> from <path>: <body>", the body made valid UTF-8 with
// U+FFFD. A reply over max_reply_head_bytes or max_reply_body_bytes fails the call with Http
// ("Request failed: the reply head is over ..." or "Failed to read response body: the reply body
// is over ...") and closes the connection. No time limit applies: a peer that never answers keeps
// the call waiting. When the exchange breaks on the connection, one line
// "OpenRPC transport: connection error: <text>" goes to standard error as well.
boost::asio::awaitable<Result<std::string>> http_post_unix(std::string socket_path, std::string path, std::string body);

}  // namespace kelo::rpc
