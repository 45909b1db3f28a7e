#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "openrpc/envelope.hpp"
#include "openrpc/error.hpp"
#include "openrpc/http_client.hpp"
#include "openrpc/result.hpp"

namespace kelo::rpc {

namespace detail {

// The request-id counter. Movable so a transport can be handed around before its first call;
// moving one while calls run on it is not allowed.
class RequestIdCounter {
 public:
  explicit RequestIdCounter(std::uint64_t first) noexcept : next_(first) {}
  RequestIdCounter(RequestIdCounter&& other) noexcept : next_(other.next_.load()) {}
  RequestIdCounter& operator=(RequestIdCounter&& other) noexcept {
    next_.store(other.next_.load());
    return *this;
  }

  std::uint64_t take() noexcept { return next_.fetch_add(1); }
  std::uint64_t peek() const noexcept { return next_.load(); }

 private:
  std::atomic<std::uint64_t> next_;
};

// The two kinds' exchanges, up to the reply text that parse_rpc_response reads.
boost::asio::awaitable<Result<std::string>> exchange_unix(std::string socket_path, std::string path, std::string body);
boost::asio::awaitable<Result<std::string>> exchange_http(std::shared_ptr<const HttpClient> client, std::string url,
                                                          std::string body);
using HttpExchange = decltype(&exchange_http);

}  // namespace detail

// Carries JSON-RPC calls to one peer. Calls only read the transport, apart from the atomic id
// counter, so one transport can serve many tasks at once through shared const access; it must
// outlive the calls made on it.
class OpenRpcTransport {
 public:
  // HTTP/1.1 on a Unix-domain socket, a fresh connection per call.
  struct Unix {
    std::string socket_path;
    std::string path;  // the request target
  };
  // HTTP(S) through a shared client.
  struct Http {
    std::string url;
  };
  using Kind = std::variant<Unix, Http>;

  // A transport that posts to `url` through `client`. Without a client every call fails with
  // Http "HTTP client not initialized".
  static OpenRpcTransport http(std::string url, std::shared_ptr<const HttpClient> client, std::uint64_t first_id = 1);

  // One JSON-RPC call: takes the next id (used up even when the call fails before any I/O),
  // sends `method` with `params` and reads the answer into R with parse_rpc_response.
  template <class R, class P>
  boost::asio::awaitable<Result<R>> call(std::string method, P params) const {
    JsonRpcRequest<P> request(std::move(method), std::move(params), next_id_.take());
    if (std::holds_alternative<Unix>(kind_)) {
      co_return co_await call_unix_http<R>(std::move(request));
    }
    co_return co_await call_http<R>(std::move(request));
  }

  const Kind& kind() const noexcept { return kind_; }
  const std::shared_ptr<const HttpClient>& client() const noexcept { return client_; }
  // The id the next call will carry.
  std::uint64_t next_id() const noexcept { return next_id_.peek(); }

 private:
  friend boost::asio::awaitable<Result<OpenRpcTransport>> connect_unix(std::string socket_path);

  OpenRpcTransport(Kind kind, std::shared_ptr<const HttpClient> client, std::uint64_t first_id,
                   detail::HttpExchange http_exchange = nullptr)
      : kind_(std::move(kind)), client_(std::move(client)), next_id_(first_id), http_exchange_(http_exchange) {}

  template <class R, class P>
  boost::asio::awaitable<Result<R>> call_unix_http(JsonRpcRequest<P> request) const {
    Result<std::string> body = write_request(request);
    if (!body) co_return std::move(body).error();
    const Unix& unix_kind = std::get<Unix>(kind_);
    Result<std::string> reply = co_await detail::exchange_unix(unix_kind.socket_path, unix_kind.path, std::move(*body));
    if (!reply) co_return std::move(reply).error();
    co_return parse_rpc_response<R>(*reply);
  }

  template <class R, class P>
  boost::asio::awaitable<Result<R>> call_http(JsonRpcRequest<P> request) const {
    if (!client_) co_return OpenRpcError::http("HTTP client not initialized");
    Result<std::string> body = write_request(request);
    if (!body) co_return std::move(body).error();
    Result<std::string> reply = co_await http_exchange_(client_, std::get<Http>(kind_).url, std::move(*body));
    if (!reply) co_return std::move(reply).error();
    co_return parse_rpc_response<R>(*reply);
  }

  Kind kind_;
  std::shared_ptr<const HttpClient> client_;
  mutable detail::RequestIdCounter next_id_;
  // Set by http() alone, and called through the pointer, so that a program speaking only to Unix
  // sockets links neither the HTTP client nor TLS.
  detail::HttpExchange http_exchange_;
};

// Proves that something accepts connections on `socket_path` (one connection, closed at once
// with nothing sent) and returns a Unix transport posting to "/rpc", its first id 1.
// Failure is Connection "Failed to connect to <path>: <system text>".
boost::asio::awaitable<Result<OpenRpcTransport>> connect_unix(std::string socket_path);

}  // namespace kelo::rpc
