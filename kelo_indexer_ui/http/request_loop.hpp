#pragma once

// Serving HTTP/1.1 (HTTP/1.0 understood) on any Asio byte stream: the request loop behind every
// connection, written once for the real socket and for in-memory streams alike.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <fmt/format.h>

#include "asio_impl/use_tuple.hpp"
#include "kelo_indexer_ui/http/answer_framer.hpp"
#include "kelo_indexer_ui/http/connection.hpp"
#include "kelo_indexer_ui/http/counted_write.hpp"
#include "kelo_indexer_ui/http/framing_rules.hpp"
#include "kelo_indexer_ui/http/handler.hpp"
#include "kelo_indexer_ui/http/request_target.hpp"
#include "kelo_indexer_ui/http/server_log.hpp"
#include "kelo_indexer_ui/http/socket_sender.hpp"
#include "kelo_indexer_ui/http/spawn_completion.hpp"
#include "kelo_indexer_ui/http/transfer_progress.hpp"

namespace kelo::http {

namespace detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;
using RequestParser = beast::http::request_parser<beast::http::buffer_body>;

// Errors of the HTTP parser, as opposed to those of the stream.
inline bool is_http_error(const beast::error_code& ec) {
  return ec.category() == make_error_code(beast::http::error::bad_target).category();
}

inline Persistence persistence_of(const http::request_header<>& head, bool keep_alive) {
  if (!keep_alive) return Persistence::close;
  return head.version() < 11 ? Persistence::keep_alive_announced : Persistence::keep_alive;
}

// What the watchdog and the request loop share. The stream is touched by the watchdog only while
// the loop runs (`finished` is false), so it may die with the loop.
template <class Stream>
struct ConnectionWatch {
  explicit ConnectionWatch(Stream& s) : stream(&s), timer(s.get_executor()) {}
  Stream* stream;
  asio::steady_timer timer;
  TransferProgress progress;
  bool finished = false;
  bool cut = false;  // the watchdog closed the stream, and has said why
};

// When the stage in progress runs out of time: a head has a fixed time; a body or an answer its
// allowance and a second more for every `min_transfer_rate` bytes moved.
inline Clock::time_point deadline_of(const TransferProgress& progress, const ConnectionLimits& limits) {
  if (progress.stage == TransferProgress::Stage::head) return progress.since + limits.head_timeout;
  // Bounded so that the sum stays far inside the clock's range; a tebibyte buys decades.
  constexpr std::uint64_t max_credited_bytes = std::uint64_t{1} << 40;
  const std::chrono::milliseconds credit{std::min(progress.bytes, max_credited_bytes) * 1000 /
                                         limits.min_transfer_rate};
  return progress.since + limits.transfer_allowance + credit;
}

inline void log_cut(const TransferProgress& progress, const ConnectionLimits& limits, Clock::time_point now) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  if (progress.stage == TransferProgress::Stage::head) {
    server_log().debug("closing a connection that sent no complete request head in {}ms",
                       limits.head_timeout.count());
    return;
  }
  server_log().debug("closing a connection whose {} moved too slowly: {} bytes in {}ms "
                     "(allowed: {}ms, then {} bytes a second)",
                     progress.stage == TransferProgress::Stage::body ? "request body" : "answer", progress.bytes,
                     duration_cast<milliseconds>(now - progress.since).count(), limits.transfer_allowance.count(),
                     limits.min_transfer_rate);
}

// One timer per connection instead of one per read or write: it sleeps until the earliest moment
// the stage in progress could run out of time, and closes the stream if it has. It never sleeps
// longer than the shortest time a stage gets, so a stage that begins while it sleeps cannot run out
// before it wakes; and a stage's deadline only moves later as bytes move.
template <class Stream>
asio::awaitable<void> watch_connection(std::shared_ptr<ConnectionWatch<Stream>> watch, ConnectionLimits limits) {
  ConnectionWatch<Stream>& w = *watch;
  const auto longest_sleep = std::min(limits.head_timeout, limits.transfer_allowance);
  w.timer.expires_after(longest_sleep);
  while (true) {
    co_await w.timer.async_wait(use_tuple);
    if (w.finished) co_return;
    const auto now = Clock::now();
    auto wake = now + longest_sleep;
    if (w.progress.stage != TransferProgress::Stage::idle) {
      const auto deadline = deadline_of(w.progress, limits);
      if (now >= deadline) {
        log_cut(w.progress, limits, now);
        w.cut = true;
        beast::close_socket(beast::get_lowest_layer(*w.stream));
        co_return;
      }
      wake = std::min(wake, deadline);
    }
    w.timer.expires_at(wake);
  }
}

// Sends one framed answer. A local socket sends file-backed bodies from their file (see
// socket_sender.hpp); every other stream writes the gathered buffers. Not a coroutine itself, so
// that an answer costs one coroutine frame, not two.
template <class Stream>
asio::awaitable<beast::error_code> send_answer(Stream& stream, AnswerFramer& framer, const Response& response,
                                               Persistence persistence, bool send_body, TransferProgress& progress) {
  if constexpr (std::is_same_v<Stream, asio::local::stream_protocol::socket>) {
    return send_on_socket(stream, framer, response, persistence, send_body, progress);
  } else {
    progress.begin(TransferProgress::Stage::answer);
    return write_counted(stream, framer.frame(response, persistence, send_body), 0, progress);
  }
}

// Answers the head of a request the connection cannot go on from, and logs the rule it broke;
// the caller then closes the connection.
template <class Stream>
asio::awaitable<void> refuse(Stream& stream, AnswerFramer& framer, Refusal refusal, TransferProgress& progress) {
  server_log().debug("refused a request with {} {}: {}", static_cast<unsigned>(refusal.status),
                     beast::http::obsolete_reason(refusal.status), refusal.rule);
  Response response;
  response.status = refusal.status;
  co_await send_answer(stream, framer, response, Persistence::close, true, progress);
}

// The status for a read error of the head or the body that is the request's fault; nothing for
// one that is not (the peer went, an I/O error, the watchdog's cut).
inline std::optional<http::status> refusal_status(const beast::error_code& ec) {
  if (ec == beast::http::error::header_limit) return http::status::request_header_fields_too_large;
  if (ec == beast::http::error::body_limit) return http::status::payload_too_large;
  if (is_http_error(ec) && ec != beast::http::error::end_of_stream) return http::status::bad_request;
  return std::nullopt;
}

inline std::string rule_broken(const beast::error_code& ec, const ConnectionLimits& limits) {
  if (ec == beast::http::error::header_limit) return fmt::format("a head over {} bytes", limits.max_head_bytes);
  if (ec == beast::http::error::body_limit) return fmt::format("a body over {} bytes", limits.max_body_bytes);
  if (ec == beast::http::error::buffer_overflow) {
    return fmt::format("a chunk-size line, chunk extension or trailer over {} bytes", limits.max_head_bytes);
  }
  return ec.message();  // the parser's own: "bad field", "bad chunk", "partial message"...
}

// After a read error of the head or the body: refuses a request at fault, else logs the error
// (unless the watchdog cut the connection and has said why). The caller then closes it.
template <class Stream>
asio::awaitable<void> end_after(const beast::error_code& ec, Stream& stream, AnswerFramer& framer,
                                ConnectionWatch<Stream>& watch, const ConnectionLimits& limits) {
  if (const auto status = refusal_status(ec)) {
    const std::string rule = rule_broken(ec, limits);
    co_await refuse(stream, framer, Refusal{*status, rule}, watch.progress);
  } else if (!watch.cut) {
    server_log().debug("connection error: {}", ec.message());
  }
}

inline std::string_view text_of(const asio::const_buffer& bytes) {
  return {static_cast<const char*>(bytes.data()), bytes.size()};
}

// Reads until the parser holds a whole request head, as Beast's `async_read_header` does, but
// without its layers of composed operations on the way of every request. Gives the bytes the
// parser took.
template <class Stream>
asio::awaitable<std::pair<beast::error_code, std::size_t>> read_head(Stream& stream, FoldNoticingBuffer& buffer,
                                                                     RequestParser& parser) {
  std::size_t taken = 0;
  beast::error_code ec;
  while (!parser.is_header_done()) {
    bool undecided = false;
    if (!parser.got_some()) {
      buffer.consume(empty_lines_at_start(text_of(buffer.data())));
      undecided = text_of(buffer.data()) == "\r";
    }
    if (buffer.size() > 0 && !undecided) {
      const std::size_t used = parser.put(buffer.data(), ec);
      taken += used;
      buffer.consume(used);
      if (ec != beast::http::error::need_more) {
        if (ec) break;
        continue;
      }
      ec = {};
    }
    const std::size_t room = beast::read_size(buffer, 64 * 1024);
    if (room == 0) {
      ec = beast::http::error::buffer_overflow;
      break;
    }
    auto [read_error, n] = co_await stream.async_read_some(buffer.prepare(room), use_tuple);
    if (read_error == asio::error::eof) {
      // A peer that closes between requests ends the connection; one that closes within a head
      // sent a partial message.
      if (!parser.got_some()) {
        ec = beast::http::error::end_of_stream;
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

// A target in absolute form is routed by its path, as the origin form would be. False when it
// names no host, which an http URI must.
inline bool to_origin_form(http::request_header<>& head) {
  const auto absolute = parse_absolute_form(head.target());
  if (!absolute) return true;
  if (absolute->host.empty()) return false;
  head.target(absolute->origin_form);
  return true;
}

// The fields of a head, to tell them apart from those a chunked body's trailer adds later (the
// parser puts each of those beside the head's fields of its name). Kept out of the request loop's
// frame, which every idle connection holds, but for one pointer.
using HeadFields = std::vector<const http::fields::value_type*>;

inline HeadFields head_fields_of(const http::fields& fields) {
  HeadFields head;
  for (const auto& field : fields) head.push_back(&field);
  return head;
}

// A trailer came after the proxy in front looked at the head, so its fields must count for nothing:
// neither for the request context (a prefix or claims the proxy removed could come back in a
// trailer) nor for the connection's persistence.
inline void drop_trailer_fields(http::fields& fields, const HeadFields& head) {
  for (auto field = fields.begin(); field != fields.end();) {
    if (std::find(head.begin(), head.end(), &*field) == head.end()) {
      field = fields.erase(field);
    } else {
      ++field;
    }
  }
}

// Reads the rest of the request body into `body`, or throws it away in constant memory when
// bodies are not kept. Every byte read counts as progress of the body.
template <class Stream>
asio::awaitable<beast::error_code> read_body(Stream& stream, const ConnectionLimits& limits, beast::flat_buffer& buffer,
                                             RequestParser& parser, std::string& body, TransferProgress& progress) {
  progress.begin(TransferProgress::Stage::body);
  // HTTP/1.0 has no interim answers: a client of it that sends the expectation gets none.
  if (parser.get().version() >= 11 && beast::iequals(parser.get()[http::field::expect], "100-continue")) {
    constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(go_on), use_tuple);
    if (ec) co_return ec;
  }
  const bool keep = limits.max_body_bytes > 0;
  auto scratch = std::make_unique<std::array<char, 16 * 1024>>();
  parser.eager(true);
  beast::error_code ec;
  while (!parser.is_done()) {
    if (buffer.size() > 0) {
      parser.get().body().data = scratch->data();
      parser.get().body().size = scratch->size();
      buffer.consume(parser.put(buffer.data(), ec));
      if (keep) {
        const std::size_t filled = scratch->size() - parser.get().body().size;
        if (body.size() + filled > limits.max_body_bytes) co_return beast::http::error::body_limit;
        body.append(scratch->data(), filled);
      }
      if (ec == beast::http::error::need_more) {
        ec = {};
      } else if (ec == beast::http::error::need_buffer) {
        ec = {};
        continue;
      } else if (ec) {
        co_return ec;
      } else {
        continue;
      }
    }
    // The buffer holds at most a head's worth, and a framing line that does not fit ends here.
    const std::size_t room = beast::read_size(buffer, 64 * 1024);
    if (room == 0) co_return beast::http::error::buffer_overflow;
    auto [read_error, n] = co_await stream.async_read_some(buffer.prepare(room), use_tuple);
    if (read_error == asio::error::eof) {
      parser.put_eof(ec);
      co_return ec ? ec : beast::error_code(beast::http::error::partial_message);
    }
    if (read_error) co_return read_error;
    buffer.commit(n);
    progress.bytes += n;
  }
  co_return beast::error_code{};
}

template <class Stream>
asio::awaitable<void> serve_requests(Stream& stream, ConnectionWatch<Stream>& watch, const Handler& handler,
                                     const ConnectionLimits& limits) {
  // Bounded by the head limit, which is then the bound of every framing line as well: a chunk-size
  // line, a chunk extension or a trailer that does not fit is refused instead of buffered whole.
  beast::flat_buffer buffer(limits.max_head_bytes);
  AnswerFramer framer;
  TransferProgress& progress = watch.progress;
  while (true) {
    RequestParser parser;
    parser.header_limit(limits.max_head_bytes);
    parser.body_limit(boost::none);  // bodies are discarded or bounded below, so the parser need not count

    progress.begin(TransferProgress::Stage::head);
    FoldNoticingBuffer head_buffer(buffer);
    auto [read_error, head_bytes] = co_await read_head(stream, head_buffer, parser);
    progress.end();
    if (read_error) {
      // A peer that closes between requests just ends the connection.
      if (read_error != beast::http::error::end_of_stream) {
        co_await end_after(read_error, stream, framer, watch, limits);
      }
      co_return;
    }
    // The parser bounds each line by the limit, not the head as a whole.
    if (head_bytes > limits.max_head_bytes) {
      co_await end_after(beast::http::error::header_limit, stream, framer, watch, limits);
      co_return;
    }
    if (const auto refusal = framing_refusal(parser.get().base(), parser.chunked(), head_buffer.saw_folded_line())) {
      co_await refuse(stream, framer, *refusal, progress);
      co_return;
    }
    if (!to_origin_form(parser.get())) {
      co_await refuse(stream, framer, Refusal{http::status::bad_request, "an http URI that names no host"}, progress);
      co_return;
    }

    std::string body;
    if (!parser.is_done()) {
      const HeadFields head_fields = parser.chunked() ? head_fields_of(parser.get()) : HeadFields{};
      const auto body_error = co_await read_body(stream, limits, buffer, parser, body, progress);
      progress.end();
      if (parser.chunked()) drop_trailer_fields(parser.get(), head_fields);
      if (body_error) {
        co_await end_after(body_error, stream, framer, watch, limits);
        co_return;
      }
    }

    const http::request_header<>& head = parser.get().base();
    const bool keep_alive = parser.get().keep_alive();
    Request request{head, {}, std::move(body)};
    const Response response = handler.handle(request);
    if (auto write_error = co_await send_answer(stream, framer, response, persistence_of(head, keep_alive),
                                                head.method() != http::verb::head, progress)) {
      if (!watch.cut) server_log().debug("connection error: {}", write_error.message());
      co_return;
    }
    if (!keep_alive) co_return;
  }
}

}  // namespace detail

// Serves requests on `stream` until the peer closes it, a request is malformed, an I/O error, or a
// time limit of `limits` runs out; nothing is reported but a debug event on the console log. The
// stream is left open; the caller closes it.
template <class Stream>
boost::asio::awaitable<void> serve_stream(Stream& stream, const Handler& handler, ConnectionLimits limits) {
  using namespace detail;
  auto watch = std::make_shared<ConnectionWatch<Stream>>(stream);
  asio::co_spawn(stream.get_executor(), watch_connection(watch, limits), log_escaped_exception);

  // However serving ends (also by an exception), the watchdog stops.
  struct StopWatch {
    ConnectionWatch<Stream>& w;
    ~StopWatch() {
      w.finished = true;
      w.timer.cancel();
    }
  } stop_watch{*watch};
  co_await serve_requests(stream, *watch, handler, limits);
}

}  // namespace kelo::http
