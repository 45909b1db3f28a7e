/*
 * Sets up a Unix-socket transport after one trial connection, then carries its calls as HTTP posts
 * and passes on only replies that are wholly valid UTF-8. The trial socket is closed, and each
 * exchange opens its own, so a later call can still fail to connect.
 */
#include "openrpc/transport.hpp"

#include "common/utf8.hpp"
#include "openrpc/unix_http.hpp"

namespace kelo::rpc {

namespace asio = boost::asio;

asio::awaitable<Result<OpenRpcTransport>> connect_unix(std::string socket_path) {
  Result<asio::local::stream_protocol::socket> probe = co_await connect_unix_stream(socket_path);
  if (!probe) co_return std::move(probe).error();
  boost::system::error_code ignored;
  probe->close(ignored);
  // No client and no HTTP exchange are needed: the Unix kind sends each call to exchange_unix.
  co_return OpenRpcTransport(OpenRpcTransport::Unix{std::move(socket_path), "/rpc"}, nullptr, 1);
}

namespace detail {

asio::awaitable<Result<std::string>> exchange_unix(std::string socket_path, std::string path, std::string body) {
  Result<std::string> reply = co_await http_post_unix(std::move(socket_path), std::move(path), std::move(body));
  if (!reply) co_return std::move(reply).error();
  // The valid length doubles as the error offset: 2 valid bytes in a 3-byte reply report offset 2.
  const std::size_t valid = kelo::valid_utf8_prefix(*reply);
  if (valid != reply->size()) {
    co_return OpenRpcError::deserialization("Response is not valid UTF-8: invalid UTF-8 sequence at byte offset " +
                                            std::to_string(valid));
  }
  co_return std::move(reply);
}

}  // namespace detail
}  // namespace kelo::rpc
