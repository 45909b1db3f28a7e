#include "kelo_indexer_ui/http_connection.hpp"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "common/console_log.hpp"
#include "kelo_indexer_ui/response_writer.hpp"

namespace kelo::ui {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::local::stream_protocol;
using Clock = std::chrono::steady_clock;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct Connection {
  Connection(stream_protocol::socket s, ConnectionLimits l)
      : socket(std::move(s)), watchdog(socket.get_executor()), limits(l) {}

  stream_protocol::socket socket;
  asio::steady_timer watchdog;
  const ConnectionLimits limits;
  bool waiting_for_head = false;
  Clock::time_point head_deadline;
  bool finished = false;
};

spdlog::logger& http_log() { return console_logger("kelo_indexer_ui::http"); }

// Errors of the HTTP parser, as opposed to those of the socket.
bool is_http_error(const beast::error_code& ec) {
  return ec.category() == make_error_code(http::error::bad_target).category();
}

// One timer per connection instead of one per request: it sleeps until the earliest moment a head
// wait could expire and closes the socket if one has. Every head wait sets its deadline to now plus
// the timeout, so the timer is never armed later than the deadline of a wait in progress.
asio::awaitable<void> watch_request_heads(std::shared_ptr<Connection> connection) {
  Connection& c = *connection;
  c.watchdog.expires_at(Clock::now() + c.limits.head_timeout);
  while (true) {
    co_await c.watchdog.async_wait(use_tuple);
    if (c.finished) co_return;
    const auto now = Clock::now();
    if (c.waiting_for_head && now >= c.head_deadline) {
      http_log().debug("closing a connection that sent no complete request head in {}ms",
                       c.limits.head_timeout.count());
      beast::error_code ignored;
      c.socket.close(ignored);
      co_return;
    }
    c.watchdog.expires_at(c.waiting_for_head ? c.head_deadline : now + c.limits.head_timeout);
  }
}

Persistence persistence_of(const http::request_header<>& head, bool keep_alive) {
  if (!keep_alive) return Persistence::close;
  return head.version() < 11 ? Persistence::keep_alive_announced : Persistence::keep_alive;
}

// Answers the head of a request the connection cannot go on from, then the caller closes it.
asio::awaitable<void> refuse(Connection& c, ResponseWriter& writer, http::status status) {
  Response response;
  response.status = status;
  co_await asio::async_write(c.socket, writer.frame(response, Persistence::close, true), use_tuple);
}

// Reads the rest of the request body into `body`, or throws it away in constant memory when
// bodies are not kept.
asio::awaitable<beast::error_code> read_body(Connection& c, beast::flat_buffer& buffer,
                                             http::request_parser<http::buffer_body>& parser, std::string& body) {
  if (parser.get()[http::field::expect] == "100-continue") {
    constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
    auto [ec, n] = co_await asio::async_write(c.socket, asio::buffer(go_on), use_tuple);
    if (ec) co_return ec;
  }
  const bool keep = c.limits.max_body_bytes > 0;
  auto scratch = std::make_unique<std::array<char, 16 * 1024>>();
  while (!parser.is_done()) {
    parser.get().body().data = scratch->data();
    parser.get().body().size = scratch->size();
    auto [ec, n] = co_await http::async_read(c.socket, buffer, parser, use_tuple);
    if (ec && ec != http::error::need_buffer) co_return ec;
    if (keep) {
      const std::size_t filled = scratch->size() - parser.get().body().size;
      if (body.size() + filled > c.limits.max_body_bytes) co_return http::error::body_limit;
      body.append(scratch->data(), filled);
    }
  }
  co_return beast::error_code{};
}

asio::awaitable<void> serve_requests(Connection& c, const HttpHandler& handler) {
  beast::flat_buffer buffer;
  ResponseWriter writer;
  while (true) {
    http::request_parser<http::buffer_body> parser;
    parser.header_limit(c.limits.max_head_bytes);
    parser.body_limit(boost::none);  // bodies are discarded, so their size costs nothing

    c.head_deadline = Clock::now() + c.limits.head_timeout;
    c.waiting_for_head = true;
    auto [read_error, head_bytes] = co_await http::async_read_header(c.socket, buffer, parser, use_tuple);
    c.waiting_for_head = false;
    if (read_error) {
      if (read_error == http::error::header_limit) {
        co_await refuse(c, writer, http::status::request_header_fields_too_large);
      } else if (is_http_error(read_error) && read_error != http::error::end_of_stream) {
        co_await refuse(c, writer, http::status::bad_request);
      }
      if (read_error != http::error::end_of_stream) http_log().debug("connection error: {}", read_error.message());
      co_return;
    }

    std::string body;
    if (!parser.is_done()) {
      if (auto body_error = co_await read_body(c, buffer, parser, body)) {
        if (body_error == http::error::body_limit) {
          co_await refuse(c, writer, http::status::payload_too_large);
        } else if (is_http_error(body_error)) {
          co_await refuse(c, writer, http::status::bad_request);
        }
        http_log().debug("connection error: {}", body_error.message());
        co_return;
      }
    }

    const http::request_header<>& head = parser.get().base();
    const bool keep_alive = parser.get().keep_alive();
    Request request{head, {}, std::move(body)};
    const Response response = handler.handle(request);
    auto [write_error, written] = co_await asio::async_write(
        c.socket, writer.frame(response, persistence_of(head, keep_alive), head.method() != http::verb::head),
        use_tuple);
    if (write_error) {
      http_log().debug("connection error: {}", write_error.message());
      co_return;
    }
    if (!keep_alive) co_return;
  }
}

}  // namespace

asio::awaitable<void> serve_http_connection(stream_protocol::socket socket, std::shared_ptr<const HttpHandler> handler,
                                            ConnectionLimits limits) {
  auto connection = std::make_shared<Connection>(std::move(socket), limits);
  asio::co_spawn(connection->socket.get_executor(), watch_request_heads(connection), [](std::exception_ptr) {});

  // However serving ends (also by an exception), the watchdog stops and the socket closes.
  struct Finish {
    Connection& c;
    ~Finish() {
      c.finished = true;
      c.watchdog.cancel();
      beast::error_code ignored;
      c.socket.shutdown(stream_protocol::socket::shutdown_send, ignored);
      c.socket.close(ignored);
    }
  } finish{*connection};
  co_await serve_requests(*connection, *handler);
}

}  // namespace kelo::ui
