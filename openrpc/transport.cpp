#include "openrpc/transport.hpp"

#include "common/utf8.hpp"
#include "openrpc/http_status.hpp"
#include "openrpc/unix_http.hpp"

namespace kelo::rpc {

namespace asio = boost::asio;

OpenRpcTransport OpenRpcTransport::http(std::string url, std::shared_ptr<const HttpClient> client,
                                        std::uint64_t first_id) {
  return OpenRpcTransport(Http{std::move(url)}, std::move(client), first_id);
}

asio::awaitable<Result<OpenRpcTransport>> connect_unix(std::string socket_path) {
  Result<asio::local::stream_protocol::socket> probe = co_await connect_unix_stream(socket_path);
  if (!probe) co_return std::move(probe).error();
  boost::system::error_code ignored;
  probe->close(ignored);
  co_return OpenRpcTransport(OpenRpcTransport::Unix{std::move(socket_path), "/rpc"}, nullptr, 1);
}

namespace detail {

asio::awaitable<Result<std::string>> exchange_unix(std::string socket_path, std::string path,
                                                   std::string body) {
  Result<std::string> reply =
      co_await http_post_unix(std::move(socket_path), std::move(path), std::move(body));
  if (!reply) co_return std::move(reply).error();
  const std::size_t valid = kelo::valid_utf8_prefix(*reply);
  if (valid != reply->size()) {
    co_return OpenRpcError::deserialization(
        "Response is not valid UTF-8: invalid UTF-8 sequence at byte offset " +
        std::to_string(valid));
  }
  co_return std::move(reply);
}

asio::awaitable<Result<std::string>> exchange_http(std::shared_ptr<const HttpClient> client,
                                                   std::string url, std::string body) {
  Result<HttpClientResponse, HttpClientError> response =
      co_await client->post(std::move(url), "application/json", std::move(body));
  if (!response) co_return OpenRpcError::from_http_client_error(response.error());
  if (!is_success_status(response->status())) {
    co_return OpenRpcError::http("HTTP error: " + http_status_text(response->status()));
  }
  Result<std::string, HttpClientError> text = co_await response->text();
  if (!text) co_return OpenRpcError::from_http_client_error(text.error());
  co_return std::move(*text);
}

}  // namespace detail
}  // namespace kelo::rpc
