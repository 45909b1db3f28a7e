#include "openrpc/unix_http.hpp"

#include <sys/un.h>

#include <cstdio>
#include <optional>
#include <string_view>

#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/write.hpp>

#include "asio_impl/use_tuple.hpp"
#include "common/utf8.hpp"
#include "openrpc/http_status.hpp"
#include "openrpc/reply_reading.hpp"

namespace kelo::rpc {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using local_stream = asio::local::stream_protocol;
using boost::system::error_code;

// The one thing this library prints: the exchange broke on the connection itself. Written in one
// call so lines from concurrent connections do not interleave.
void report_connection_error(const error_code& error) {
  const std::string line = "OpenRPC transport: connection error: " + error.message() + "\n";
  std::fputs(line.c_str(), stderr);
}

// The exchange failed at `step` ("Request failed: ", ...). A reply over a bound is the peer's fault,
// not the connection's: the call fails and nothing is printed.
OpenRpcError exchange_failed(std::string_view step, const error_code& error) {
  if (!is_over_reply_bound(error)) report_connection_error(error);
  return OpenRpcError::http(std::string(step) + describe_reply_error(error));
}

// Asio throws for a path that does not fit a socket address; report it as the system would.
error_code make_endpoint(const std::string& socket_path, local_stream::endpoint& endpoint) {
  if (socket_path.find('\0') != std::string::npos) return asio::error::invalid_argument;
  if (socket_path.size() > sizeof(sockaddr_un::sun_path) - 1) return asio::error::name_too_long;
  endpoint = local_stream::endpoint(socket_path);
  return {};
}

// HTTP/1.1 request targets are visible ASCII; anything else would corrupt the request line.
bool is_valid_target(const std::string& path) {
  if (path.empty()) return false;
  for (const char c : path) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

}  // namespace

asio::awaitable<Result<local_stream::socket>> connect_unix_stream(std::string socket_path) {
  local_stream::socket socket(co_await asio::this_coro::executor);
  local_stream::endpoint endpoint;
  error_code error = make_endpoint(socket_path, endpoint);
  if (!error) std::tie(error) = co_await socket.async_connect(endpoint, use_tuple);
  if (error) {
    co_return OpenRpcError::connection("Failed to connect to " + socket_path + ": " + error.message());
  }
  co_return std::move(socket);
}

asio::awaitable<Result<std::string>> http_post_unix(std::string socket_path, std::string path, std::string body) {
  Result<local_stream::socket> connected = co_await connect_unix_stream(socket_path);
  if (!connected) co_return std::move(connected).error();
  local_stream::socket socket = std::move(*connected);

  // HTTP/1.1 over an open stream needs no handshake of its own.
  if (!is_valid_target(path)) {
    co_return OpenRpcError::http("Failed to build request: invalid request target");
  }
  // Names by string keep them lower case and in this order on the wire.
  http::request<http::string_body> request{http::verb::post, path, 11};
  request.set("content-type", "application/json");
  request.set("host", "localhost");
  request.set("content-length", std::to_string(body.size()));
  request.body() = std::move(body);

  constexpr std::string_view sending = "Request failed: ";
  constexpr std::string_view reading_body = "Failed to read response body: ";
  if (auto [error, written] = co_await http::async_write(socket, request, use_tuple); error) {
    co_return exchange_failed(sending, error);
  }

  boost::beast::flat_buffer buffer;
  std::optional<ReplyParser> parser;
  if (const error_code error = co_await read_reply_head(socket, buffer, parser); error) {
    // A content-length over the bound is found with the head, but concerns the body.
    co_return exchange_failed(error == http::error::body_limit ? reading_body : sending, error);
  }
  const unsigned status = parser->get().result_int();
  if (auto [error, read] = co_await http::async_read(socket, buffer, *parser, use_tuple); error) {
    co_return exchange_failed(reading_body, error);
  }
  std::string response_body = std::move(parser->get().body());

  if (!is_success_status(status)) {
    co_return OpenRpcError::http("HTTP " + http_status_text(status) + " from " + path + ": " +
                                 kelo::replace_invalid_utf8(response_body));
  }

  // Done sending; the peer sees the end of the stream and the connection winds down. The answer
  // is complete, so a peer that already went away is no error.
  error_code ignored;
  socket.shutdown(local_stream::socket::shutdown_send, ignored);
  co_return response_body;
}

}  // namespace kelo::rpc
