/*
 * Sends one HTTP/1.1 POST per connection, over plain TCP or TLS, from a Boost.Asio coroutine.
 * HttpClient::post parses the URL, resolves, connects, shakes hands if the scheme is https, writes
 * the request and reads the reply's head. It then hands the open connection to an
 * HttpClientResponse as an Exchange, from which text() reads the body. One deadline, fixed when
 * post starts, bounds the exchange through to the end of the body. Failures come back as
 * HttpClientError, with those at or past the deadline reported as Timeout.
 */
#include "openrpc/http_client.hpp"

#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <ostream>
#include <variant>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "asio_impl/use_tuple.hpp"
#include "common/utf8.hpp"
#include "openrpc/reply_reading.hpp"

namespace kelo::rpc {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

struct Url {
  bool secure = false;
  std::string host;         // without brackets, as the resolver and the verifier want it
  std::string port;         // always set, the scheme's default when the URL has none
  std::string host_header;  // as the Host header carries it
  std::string target;       // path and query, at least "/"
};

// The prefix must be in lower case already, as only the text is lowered. The cast matters because
// std::tolower is undefined for negative char values.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

Result<Url, HttpClientError> parse_url(std::string_view url) {
  const auto invalid = [&](std::string_view why) {
    return HttpClientError{HttpClientError::Kind::Other, "invalid URL " + std::string(url) + ": " + std::string(why)};
  };
  Url parsed;
  std::string_view rest;
  if (starts_with_ignoring_case(url, "https://")) {
    parsed.secure = true;
    rest = url.substr(8);
  } else if (starts_with_ignoring_case(url, "http://")) {
    rest = url.substr(7);
  } else {
    return invalid("the scheme must be http or https");
  }
  // The authority ends at the first of these characters, or at the end of the URL when none is
  // there.
  const std::size_t authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  std::string_view target = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  // A fragment is not sent to the server; without a '#' the whole target stays.
  target = target.substr(0, target.find('#'));
  // Only the authority is searched, so an '@' in the path or query is accepted.
  if (authority.find('@') != std::string_view::npos) return invalid("user names are not supported");

  std::string_view host = authority;
  std::string_view port;
  // Brackets are handled before the search for a port, because the address between them contains
  // colons itself.
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return invalid("unclosed IPv6 address");
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return invalid("unexpected text after the IPv6 address");
      port = after.substr(1);
    }
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    // The last colon splits host from port: `localhost:8080` gives `localhost` and `8080`.
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return invalid("no host");
  for (const char c : target) {
    // Keeps spaces and line breaks out of the request line, where they would end the target early.
    // Without the cast, bytes from 0x80 up would be negative where char is signed and be refused
    // too.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return invalid("bad character in path");
  }
  const bool explicit_port = !port.empty();
  if (explicit_port) {
    // The order matters: at most five characters, all digits, means std::stoul can neither throw
    // nor overflow. Then 0 and anything above 65535 are refused.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoul(std::string(port)) == 0 || std::stoul(std::string(port)) > 65535) {
      return invalid("bad port");
    }
  }

  parsed.host = std::string(host);
  parsed.port = explicit_port ? std::string(port) : (parsed.secure ? "443" : "80");
  parsed.host_header = std::string(authority);
  // A path is mandatory in the request line: an empty target becomes `/`, and `?x=1` becomes
  // `/?x=1`.
  if (target.empty() || target.front() == '?') parsed.target = "/";
  parsed.target += std::string(target);
  return parsed;
}

bool is_ip_literal(const std::string& host) {
  error_code error;
  asio::ip::make_address(host, error);
  return !error;
}

}  // namespace

// What has to outlive post so that the body can still be read: the connection, the bytes received
// beyond the head, and the parser's state. It lives on the heap, so moving the response moves only
// a pointer.
struct HttpClientResponse::Exchange {
  using Plain = beast::tcp_stream;
  using Secure = beast::ssl_stream<beast::tcp_stream>;

  Exchange(const asio::any_io_executor& executor, Clock::time_point end)
      : stream(std::in_place_type<Plain>, executor), deadline(end) {}
  Exchange(const asio::any_io_executor& executor, ssl::context& tls, Clock::time_point end)
      : stream(std::in_place_type<Secure>, executor, tls), deadline(end) {}

  // Time limits and connecting belong to the TCP layer, which this finds under either kind of
  // stream.
  beast::tcp_stream& tcp() {
    return std::visit([](auto& s) -> beast::tcp_stream& { return beast::get_lowest_layer(s); }, stream);
  }

  // Whether a failure counts as a time-out: our own limit, or the system's.
  bool timed_out(const error_code& error) const {
    // The clock is checked as well, so an operation that fails for another reason at or after the
    // deadline still counts as a time-out.
    return error == beast::error::timeout || error == asio::error::timed_out || Clock::now() >= deadline;
  }

  // The given kind is only the default; a time-out overrides it, whichever step failed.
  HttpClientError failure(const error_code& error, HttpClientError::Kind kind, std::string what) const {
    if (timed_out(error)) kind = HttpClientError::Kind::Timeout;
    return HttpClientError{kind, std::move(what) + ": " + describe_reply_error(error)};
  }

  std::variant<Plain, Secure> stream;
  // Reading the head may pull in the start of the body, so text() must go on with this same
  // buffer.
  beast::flat_buffer buffer;
  std::optional<ReplyParser> parser;  // the final answer's, once its head is read
  Clock::time_point deadline;
  std::string url;
};

// These members are defined after Exchange because destroying a unique_ptr needs the complete
// type.
HttpClientResponse::HttpClientResponse(std::unique_ptr<Exchange> exchange) noexcept : exchange_(std::move(exchange)) {}
HttpClientResponse::HttpClientResponse(HttpClientResponse&&) noexcept = default;
HttpClientResponse& HttpClientResponse::operator=(HttpClientResponse&&) noexcept = default;
HttpClientResponse::~HttpClientResponse() = default;

// Needs a response obtained from post and not moved from since; neither the exchange nor the
// parser is checked.
unsigned HttpClientResponse::status() const noexcept { return exchange_->parser->get().result_int(); }

// The coroutine works on this object's exchange, so the response must stay alive until the await
// ends.
asio::awaitable<Result<std::string, HttpClientError>> HttpClientResponse::text() {
  Exchange& exchange = *exchange_;
  // The deadline is the one set in post, so time the caller lets pass between post and text is
  // used up as well.
  exchange.tcp().expires_at(exchange.deadline);
  auto [error, read] = co_await std::visit(
      [&](auto& stream) { return http::async_read(stream, exchange.buffer, *exchange.parser, use_tuple); },
      exchange.stream);
  if (error) {
    co_return exchange.failure(error, HttpClientError::Kind::Other,
                               "error reading the response body from " + exchange.url);
  }
  // Invalid UTF-8 in the body is replaced here and does not make the call fail.
  co_return kelo::replace_invalid_utf8(exchange.parser->get().body());
}

std::ostream& operator<<(std::ostream& out, const HttpClientError& error) { return out << error.message; }

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientSettings settings) {
  std::unique_ptr<ssl::context> tls;
  // The context's constructor reports failure by throwing; the catch turns that into a returned
  // error. The steps below use the error_code overloads instead.
  try {
    tls = std::make_unique<ssl::context>(ssl::context::tls_client);
  } catch (const std::exception& error) {
    return OpenRpcError::http(std::string("Failed to set up TLS: ") + error.what());
  }
  error_code error;
  tls->set_verify_mode(ssl::verify_peer, error);
  // A machine without a system store still works with explicitly trusted roots.
  if (!error) tls->set_default_verify_paths(error);
  // Adds to the system's roots and does not replace them. Each step runs only if the earlier ones
  // succeeded, so the first error is the one reported.
  if (!error && !settings.extra_root_certificates.empty()) {
    tls->add_certificate_authority(asio::buffer(settings.extra_root_certificates), error);
  }
  if (error) return OpenRpcError::http("Failed to set up TLS: " + error.message());
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(settings), std::move(tls)));
}

HttpClient::HttpClient(HttpClientSettings settings, std::unique_ptr<ssl::context> tls)
    : settings_(std::move(settings)), tls_(std::move(tls)) {}

HttpClient::~HttpClient() = default;

// Succeeds once the reply's head is read, whatever its status. The strings are taken by value
// because they must live in the coroutine's frame across the awaits.
asio::awaitable<Result<HttpClientResponse, HttpClientError>> HttpClient::post(std::string url, std::string content_type,
                                                                              std::string body) const {
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + settings_.total_timeout;
  // The connect limit can shorten the total but not extend it: with 5 s in total and 10 s for
  // connecting, connecting gets 5 s.
  const Clock::time_point connect_deadline = std::min(deadline, start + settings_.connect_timeout);

  Result<Url, HttpClientError> parsed = parse_url(url);
  if (!parsed) co_return std::move(parsed).error();
  const Url& target = *parsed;

  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto exchange = target.secure ? std::make_unique<HttpClientResponse::Exchange>(executor, *tls_, deadline)
                                : std::make_unique<HttpClientResponse::Exchange>(executor, deadline);
  // A copy, since the exchange outlives this coroutine and text() names the URL in its error
  // message.
  exchange->url = url;
  const std::string peer = target.host + ":" + target.port;

  // Name lookup is bounded by the system resolver's own limits; the time it takes still counts
  // against the connect limit below.
  tcp::resolver resolver(executor);
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(target.host, target.port, use_tuple);
  if (resolve_error) {
    co_return exchange->failure(resolve_error, HttpClientError::Kind::Connect, "error resolving " + target.host);
  }

  // One absolute limit for all endpoints together, not one for each. It stays in force through the
  // TLS handshake, as nothing resets it before the request is written.
  exchange->tcp().expires_at(connect_deadline);
  if (auto [error, endpoint] = co_await exchange->tcp().async_connect(endpoints, use_tuple); error) {
    co_return exchange->failure(error, HttpClientError::Kind::Connect, "error connecting to " + peer);
  }

  // Null for a plain connection, which skips the whole TLS part.
  if (auto* tls = std::get_if<HttpClientResponse::Exchange::Secure>(&exchange->stream)) {
    error_code error;
    // SNI carries names only, never addresses.
    if (!is_ip_literal(target.host) && SSL_set_tlsext_host_name(tls->native_handle(), target.host.c_str()) != 1) {
      co_return HttpClientError{HttpClientError::Kind::Connect,
                                "TLS setup for " + peer + " failed: cannot set the server name"};
    }
    tls->set_verify_mode(ssl::verify_peer, error);
    // Must be set before the handshake: verify_peer alone checks the certificate's chain, and
    // would accept a valid certificate issued for a different host.
    if (!error) tls->set_verify_callback(ssl::host_name_verification(target.host), error);
    if (!error) std::tie(error) = co_await tls->async_handshake(ssl::stream_base::client, use_tuple);
    if (error) {
      co_return exchange->failure(error, HttpClientError::Kind::Connect, "TLS handshake with " + peer + " failed");
    }
  }

  http::request<http::string_body> request{http::verb::post, target.target, 11};
  request.set("host", target.host_header);
  request.set("content-type", content_type);
  // Has to come before the next statement, which moves the body away and would leave its size
  // unreliable.
  request.set("content-length", std::to_string(body.size()));
  request.body() = std::move(body);

  // Replaces the connect limit; otherwise a slow reply would be cut off by the shorter limit.
  exchange->tcp().expires_at(deadline);
  // The request is a local of the coroutine, so it stays in place until the write completes.
  auto [write_error, written] = co_await std::visit(
      [&](auto& stream) { return http::async_write(stream, request, use_tuple); }, exchange->stream);
  if (write_error) {
    co_return exchange->failure(write_error, HttpClientError::Kind::Other, "error sending the request to " + url);
  }

  // Leaves the parser in the exchange with the head read, which status() and text() depend on.
  const error_code read_error = co_await std::visit(
      [&](auto& stream) { return read_reply_head(stream, exchange->buffer, exchange->parser); }, exchange->stream);
  if (read_error) {
    co_return exchange->failure(read_error, HttpClientError::Kind::Other, "error reading the response from " + url);
  }
  // An HTTP 500 also arrives here as a success; judging the status is left to the caller.
  co_return HttpClientResponse(std::move(exchange));
}

}  // namespace kelo::rpc
