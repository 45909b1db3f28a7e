#pragma once

// Serving HTTP/1.1 (HTTP/1.0 understood) on any Asio byte stream: the request loop behind every
// connection, written once for the real socket and for in-memory streams alike.

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "common/console_log.hpp"
#include "kelo_indexer_ui/http_connection.hpp"
#include "kelo_indexer_ui/http_handler.hpp"
#include "kelo_indexer_ui/request_framing.hpp"
#include "kelo_indexer_ui/response_writer.hpp"
#include "kelo_indexer_ui/socket_sender.hpp"

namespace kelo::ui {

namespace session_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;
inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

inline spdlog::logger& http_log() { return console_logger("kelo_indexer_ui::http"); }

// Errors of the HTTP parser, as opposed to those of the stream.
inline bool is_http_error(const beast::error_code& ec) {
  return ec.category() == make_error_code(http::error::bad_target).category();
}

inline Persistence persistence_of(const http::request_header<>& head, bool keep_alive) {
  if (!keep_alive) return Persistence::close;
  return head.version() < 11 ? Persistence::keep_alive_announced : Persistence::keep_alive;
}

// What the head watchdog and the request loop share. The stream is touched by the watchdog only
// while the loop runs (`finished` is false), so it may die with the loop.
template <class Stream>
struct HeadWatch {
  explicit HeadWatch(Stream& s) : stream(&s), timer(s.get_executor()) {}
  Stream* stream;
  asio::steady_timer timer;
  bool waiting_for_head = false;
  Clock::time_point head_deadline;
  bool finished = false;
};

// One timer per connection instead of one per request: it sleeps until the earliest moment a head
// wait could expire and closes the stream if one has. Every head wait sets its deadline to now plus
// the timeout, so the timer is never armed later than the deadline of a wait in progress.
template <class Stream>
asio::awaitable<void> watch_request_heads(std::shared_ptr<HeadWatch<Stream>> watch, std::chrono::milliseconds timeout) {
  HeadWatch<Stream>& w = *watch;
  w.timer.expires_at(Clock::now() + timeout);
  while (true) {
    co_await w.timer.async_wait(use_tuple);
    if (w.finished) co_return;
    const auto now = Clock::now();
    if (w.waiting_for_head && now >= w.head_deadline) {
      http_log().debug("closing a connection that sent no complete request head in {}ms", timeout.count());
      beast::close_socket(beast::get_lowest_layer(*w.stream));
      co_return;
    }
    w.timer.expires_at(w.waiting_for_head ? w.head_deadline : now + timeout);
  }
}

template <class Stream, class Buffers>
asio::awaitable<beast::error_code> write_gathered(Stream& stream, Buffers buffers) {
  auto [ec, n] = co_await asio::async_write(stream, buffers, use_tuple);
  co_return ec;
}

// Sends one framed answer. A local socket sends file-backed bodies from their file (see
// socket_sender.hpp); every other stream writes the gathered buffers. Not a coroutine itself, so
// that an answer costs one coroutine frame, not two.
template <class Stream>
asio::awaitable<beast::error_code> send_answer(Stream& stream, ResponseWriter& writer, const Response& response,
                                               Persistence persistence, bool send_body) {
  if constexpr (std::is_same_v<Stream, asio::local::stream_protocol::socket>) {
    return send_on_socket(stream, writer, response, persistence, send_body);
  } else {
    return write_gathered(stream, writer.frame(response, persistence, send_body));
  }
}

// Answers the head of a request the connection cannot go on from; the caller then closes it.
template <class Stream>
asio::awaitable<void> refuse(Stream& stream, ResponseWriter& writer, http::status status) {
  Response response;
  response.status = status;
  co_await send_answer(stream, writer, response, Persistence::close, true);
}

// Reads until the parser holds a whole request head, as Beast's `async_read_header` does, but
// without its layers of composed operations on the way of every request. Gives the bytes the
// parser took.
template <class Stream>
asio::awaitable<std::pair<beast::error_code, std::size_t>> read_head(Stream& stream, FoldNoticingBuffer& buffer,
                                                                   http::request_parser<http::buffer_body>& parser) {
  std::size_t taken = 0;
  beast::error_code ec;
  while (!parser.is_header_done()) {
    if (buffer.size() > 0) {
      const std::size_t used = parser.put(buffer.data(), ec);
      taken += used;
      buffer.consume(used);
      if (ec != http::error::need_more) {
        if (ec) break;
        continue;
      }
      ec = {};
    }
    const std::size_t room = beast::read_size(buffer, 64 * 1024);
    if (room == 0) {
      ec = http::error::buffer_overflow;
      break;
    }
    auto [read_error, n] = co_await stream.async_read_some(buffer.prepare(room), use_tuple);
    if (read_error == asio::error::eof) {
      // A peer that closes between requests ends the connection; one that closes within a head
      // sent a partial message.
      if (!parser.got_some()) {
        ec = http::error::end_of_stream;
      } else {
        parser.put_eof(ec);
      }
      break;
    }
    if (read_error) {
      ec = read_error;
      break;
    }
    buffer.commit(n);
  }
  co_return std::pair{ec, taken};
}

// Reads the rest of the request body into `body`, or throws it away in constant memory when
// bodies are not kept.
template <class Stream>
asio::awaitable<beast::error_code> read_body(Stream& stream, const ConnectionLimits& limits, beast::flat_buffer& buffer,
                                             http::request_parser<http::buffer_body>& parser, std::string& body) {
  if (parser.get()[http::field::expect] == "100-continue") {
    constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(go_on), use_tuple);
    if (ec) co_return ec;
  }
  const bool keep = limits.max_body_bytes > 0;
  auto scratch = std::make_unique<std::array<char, 16 * 1024>>();
  while (!parser.is_done()) {
    parser.get().body().data = scratch->data();
    parser.get().body().size = scratch->size();
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
    if (ec && ec != http::error::need_buffer) co_return ec;
    if (keep) {
      const std::size_t filled = scratch->size() - parser.get().body().size;
      if (body.size() + filled > limits.max_body_bytes) co_return http::error::body_limit;
      body.append(scratch->data(), filled);
    }
  }
  co_return beast::error_code{};
}

template <class Stream>
asio::awaitable<void> serve_requests(Stream& stream, HeadWatch<Stream>& watch, const HttpHandler& handler,
                                     const ConnectionLimits& limits) {
  // Bounded by the head limit, which is then the bound of every framing line as well: a chunk-size
  // line, a chunk extension or a trailer that does not fit is refused instead of buffered whole.
  beast::flat_buffer buffer(limits.max_head_bytes);
  ResponseWriter writer;
  while (true) {
    http::request_parser<http::buffer_body> parser;
    parser.header_limit(limits.max_head_bytes);
    parser.body_limit(boost::none);  // bodies are discarded or bounded below, so the parser need not count

    watch.head_deadline = Clock::now() + limits.head_timeout;
    watch.waiting_for_head = true;
    FoldNoticingBuffer head_buffer(buffer);
    auto [read_error, head_bytes] = co_await read_head(stream, head_buffer, parser);
    watch.waiting_for_head = false;
    if (read_error) {
      if (read_error == http::error::header_limit) {
        co_await refuse(stream, writer, http::status::request_header_fields_too_large);
      } else if (is_http_error(read_error) && read_error != http::error::end_of_stream) {
        co_await refuse(stream, writer, http::status::bad_request);
      }
      if (read_error != http::error::end_of_stream) http_log().debug("connection error: {}", read_error.message());
      co_return;
    }
    // The parser bounds each line by the limit, not the head as a whole.
    if (head_bytes > limits.max_head_bytes) {
      co_await refuse(stream, writer, http::status::request_header_fields_too_large);
      co_return;
    }
    if (const auto refusal = framing_refusal(parser.get().base(), parser.chunked(), head_buffer.saw_folded_line())) {
      http_log().debug("refused a request whose body readers could end in different places");
      co_await refuse(stream, writer, *refusal);
      co_return;
    }

    std::string body;
    if (!parser.is_done()) {
      if (auto body_error = co_await read_body(stream, limits, buffer, parser, body)) {
        if (body_error == http::error::body_limit) {
          co_await refuse(stream, writer, http::status::payload_too_large);
        } else if (is_http_error(body_error)) {
          co_await refuse(stream, writer, http::status::bad_request);
        }
        http_log().debug("connection error: {}", body_error.message());
        co_return;
      }
    }

    const http::request_header<>& head = parser.get().base();
    const bool keep_alive = parser.get().keep_alive();
    Request request{head, {}, std::move(body)};
    const Response response = handler.handle(request);
    if (auto write_error = co_await send_answer(stream, writer, response, persistence_of(head, keep_alive),
                                                head.method() != http::verb::head)) {
      http_log().debug("connection error: {}", write_error.message());
      co_return;
    }
    if (!keep_alive) co_return;
  }
}

}  // namespace session_detail

// Serves requests on `stream` until the peer closes it, a request is malformed, an I/O error, or
// the head timeout of `limits`; nothing is reported but a debug event on the console log. The
// stream is left open; the caller closes it.
template <class Stream>
boost::asio::awaitable<void> serve_http_stream(Stream& stream, const HttpHandler& handler, ConnectionLimits limits) {
  using namespace session_detail;
  auto watch = std::make_shared<HeadWatch<Stream>>(stream);
  asio::co_spawn(stream.get_executor(), watch_request_heads(watch, limits.head_timeout), [](std::exception_ptr) {});

  // However serving ends (also by an exception), the watchdog stops.
  struct StopWatch {
    HeadWatch<Stream>& w;
    ~StopWatch() {
      w.finished = true;
      w.timer.cancel();
    }
  } stop_watch{*watch};
  co_await serve_requests(stream, *watch, handler, limits);
}

}  // namespace kelo::ui
