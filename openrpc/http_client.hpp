#pragma once

#include <chrono>
#include <iosfwd>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "openrpc/result.hpp"

namespace boost::asio::ssl {
class context;
}

namespace kelo::rpc {

// A failure of HttpClient, with how the client judged it.
struct HttpClientError {
  enum class Kind {
    Timeout,  // a time limit ran out, or the system reported a time-out
    Connect,  // the peer could not be reached: name lookup, TCP connect or TLS handshake
    Other,    // anything else: a bad URL, a broken exchange after connecting
  };
  Kind kind = Kind::Other;
  std::string message;
};

std::ostream& operator<<(std::ostream& out, const HttpClientError& error);

struct HttpClientSettings {
  // Name lookup, TCP connect and TLS handshake together.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  // From the start of post() to the end of the body.
  std::chrono::milliseconds total_timeout{std::chrono::seconds(30)};
  // PEM certificates trusted for https in addition to the system's store.
  std::string extra_root_certificates;
};

// An answer whose head has been read; the body is still on the connection.
class HttpClientResponse {
 public:
  HttpClientResponse(HttpClientResponse&&) noexcept;
  HttpClientResponse& operator=(HttpClientResponse&&) noexcept;
  ~HttpClientResponse();

  unsigned status() const noexcept;

  // Reads the rest of the body, within the total time limit of the request, as text with every
  // invalid UTF-8 sequence replaced by U+FFFD. Call at most once; keep the response alive
  // until it completes.
  boost::asio::awaitable<Result<std::string, HttpClientError>> text();

 private:
  friend class HttpClient;
  struct Exchange;
  explicit HttpClientResponse(std::unique_ptr<Exchange> exchange) noexcept;
  std::unique_ptr<Exchange> exchange_;
};

// A small HTTP/1.1 client over TCP, with TLS for https: the peer's certificate is verified
// against the trusted roots and the URL's host name (sent as SNI too). One connection per
// request, nothing pooled. Safe to share: post() may run from many tasks at once.
class HttpClient {
 public:
  // Fails (Http) only when the TLS setup cannot be made, e.g. unreadable extra certificates.
  static Result<std::shared_ptr<HttpClient>> create(HttpClientSettings settings = {});

  ~HttpClient();

  const HttpClientSettings& settings() const noexcept { return settings_; }

  // POSTs `body` to the absolute http or https `url` and reads the final answer's head: interim
  // 1xx answers are read past. A reply over the bounds of reply_reading.hpp (its heads, its body)
  // fails the request (Other) instead of filling memory.
  boost::asio::awaitable<Result<HttpClientResponse, HttpClientError>> post(std::string url, std::string content_type,
                                                                           std::string body) const;

 private:
  HttpClient(HttpClientSettings settings, std::unique_ptr<boost::asio::ssl::context> tls);

  HttpClientSettings settings_;
  std::unique_ptr<boost::asio::ssl::context> tls_;
};

}  // namespace kelo::rpc
