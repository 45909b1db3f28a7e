// The HTTP(S) kind of transport, in a file of its own so that only programs that make one link the
// HTTP client and TLS.

#include "openrpc/http_status.hpp"
#include "openrpc/transport.hpp"

namespace kelo::rpc {

namespace asio = boost::asio;

OpenRpcTransport OpenRpcTransport::http(std::string url, std::shared_ptr<const HttpClient> client,
                                        std::uint64_t first_id) {
  return OpenRpcTransport(Http{std::move(url)}, std::move(client), first_id, &detail::exchange_http);
}

namespace detail {

asio::awaitable<Result<std::string>> exchange_http(std::shared_ptr<const HttpClient> client, std::string url,
                                                   std::string body) {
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
