#pragma once

// Serving HTTP/1.1 (HTTP/1.0 understood) on any Asio byte stream: the request loop behind every
// connection, written once for the real socket and for in-memory streams alike.

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <fmt/format.h>

#include "http_server/answer_framer.hpp"
#include "http_server/connection_limits.hpp"
#include "http_server/connection_watchdog.hpp"
#include "http_server/counted_write.hpp"
#include "http_server/framing_rules.hpp"
#include "http_server/handler.hpp"
#include "http_server/host_rule.hpp"
#include "http_server/request_parser.hpp"
#include "http_server/request_reading.hpp"
#include "http_server/request_target.hpp"
#include "http_server/server_log.hpp"
#include "http_server/socket_sender.hpp"
#include "http_server/spawn_completion.hpp"
#include "http_server/transfer_progress.hpp"

namespace kelo::http {

namespace detail {

namespace asio = boost::asio;
namespace beast = boost::beast;

// Errors of the HTTP parser, as opposed to those of the stream.
inline bool is_http_error(const beast::error_code& ec) {
  return ec.category() == make_error_code(beast::http::error::bad_target).category();
}

inline Persistence persistence_of(const http::request_header<>& head, bool keep_alive) {
  if (!keep_alive) return Persistence::close;
  return head.version() < 11 ? Persistence::keep_alive_announced : Persistence::keep_alive;
}

// Sends one framed answer, as far as it goes without suspending: a local socket sends what it
// takes at once, and file-backed bodies from their file (see socket_sender.hpp); every other stream
// leaves all of it to `rest`, which writes the gathered buffers. Not a coroutine itself, so that an
// answer the socket takes at once costs no coroutine frame.
template <class Stream>
Sending send_answer(Stream& stream, AnswerFramer& framer, const Response& response, Persistence persistence,
                    bool send_body, TransferProgress& progress) {
  if constexpr (std::is_same_v<Stream, asio::local::stream_protocol::socket>) {
    return send_on_socket(stream, framer, response, persistence, send_body, progress);
  } else {
    progress.begin(TransferProgress::Stage::answer);
    return {{}, write_counted(stream, framer.frame(response, persistence, send_body), 0, progress)};
  }
}

// The whole answer, waiting as long as it takes.
template <class Stream>
asio::awaitable<beast::error_code> send_whole_answer(Stream& stream, AnswerFramer& framer, const Response& response,
                                                     Persistence persistence, bool send_body,
                                                     TransferProgress& progress) {
  Sending sending = send_answer(stream, framer, response, persistence, send_body, progress);
  if (sending.rest) co_return co_await std::move(*sending.rest);
  co_return sending.error;
}

// Answers the head of a request the connection cannot go on from, and logs the rule it broke;
// the caller then closes the connection.
template <class Stream>
asio::awaitable<void> refuse(Stream& stream, AnswerFramer& framer, Refusal refusal, TransferProgress& progress) {
  server_log().debug("refused a request with {} {}: {}", static_cast<unsigned>(refusal.status),
                     beast::http::obsolete_reason(refusal.status), refusal.rule);
  Response response;
  response.status = refusal.status;
  co_await send_whole_answer(stream, framer, response, Persistence::close, true, progress);
}

// The status for a read error of the head or the body that is the request's fault; nothing for
// one that is not (the peer went, an I/O error, the watchdog's cut, a trailer of too many fields,
// which comes when the request has been read but for its end).
inline std::optional<http::status> refusal_status(const beast::error_code& ec) {
  if (ec == beast::http::error::header_limit || ec == FieldCountError::head_fields) {
    return http::status::request_header_fields_too_large;
  }
  if (ec == beast::http::error::body_limit) return http::status::payload_too_large;
  if (is_http_error(ec) && ec != beast::http::error::end_of_stream) return http::status::bad_request;
  return std::nullopt;
}

inline std::string rule_broken(const beast::error_code& ec, const ConnectionLimits& limits) {
  if (ec == beast::http::error::header_limit) return fmt::format("a head over {} bytes", limits.max_head_bytes);
  if (ec == FieldCountError::head_fields) return fmt::format("a head of more than {} fields", limits.max_fields);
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
  } else if (ec == FieldCountError::trailer_fields) {
    server_log().debug("closing a connection whose trailer has more than {} fields", limits.max_fields);
  } else if (!watch.cut) {
    server_log().debug("connection error: {}", ec.message());
  }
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

// A connection's buffer larger than this is given back once the head it grew for is parsed.
inline constexpr std::size_t kept_buffer_bytes = 4096;

template <class Stream>
asio::awaitable<void> serve_requests(Stream& stream, ConnectionWatch<Stream>& watch, const Handler& handler,
                                     const ConnectionLimits& limits) {
  // Bounded by the head limit, which is then the bound of every framing line as well: a chunk-size
  // line, a chunk extension or a trailer that does not fit is refused instead of buffered whole.
  beast::flat_buffer buffer(limits.max_head_bytes);
  StreamReader<Stream> reader(stream);
  AnswerFramer framer;
  TransferProgress& progress = watch.progress;
  while (true) {
    std::string body;
    RequestParser parser(limits.max_fields, limits.max_body_bytes > 0 ? &body : nullptr, limits.max_body_bytes);
    parser.header_limit(limits.max_head_bytes);
    parser.body_limit(boost::none);  // bodies are discarded or bounded by the parser itself

    progress.begin(TransferProgress::Stage::head);
    FoldNoticingBuffer head_buffer(buffer);
    const auto read_error = co_await read_head(reader, head_buffer, parser);
    progress.end();
    if (read_error) {
      // A peer that closes between requests just ends the connection.
      if (read_error != beast::http::error::end_of_stream) {
        co_await end_after(read_error, stream, framer, watch, limits);
      }
      co_return;
    }
    // The head's fields hold its bytes now: a buffer a large head made grow is not kept for the
    // rest of the request and those after it.
    if (buffer.capacity() > kept_buffer_bytes) buffer.shrink_to_fit();
    if (const auto refusal = framing_refusal(parser.head(), parser.chunked(), head_buffer.saw_folded_line())) {
      co_await refuse(stream, framer, *refusal, progress);
      co_return;
    }
    if (const auto refusal = host_refusal(parser.head())) {
      co_await refuse(stream, framer, *refusal, progress);
      co_return;
    }
    if (!to_origin_form(parser.head())) {
      co_await refuse(stream, framer, Refusal{http::status::bad_request, "an http URI that names no host"}, progress);
      co_return;
    }

    if (!parser.is_done()) {
      const auto body_error = co_await read_body(stream, reader, buffer, parser, progress);
      progress.end();
      if (body_error) {
        co_await end_after(body_error, stream, framer, watch, limits);
        co_return;
      }
    }

    const http::request_header<>& head = parser.head();
    const bool keep_alive = parser.head_keeps_alive();
    Request request{head, {}, std::move(body)};
    const Response response = handler.handle(request);
    Sending sending = send_answer(stream, framer, response, persistence_of(head, keep_alive),
                                  head.method() != http::verb::head, progress);
    if (sending.rest) sending.error = co_await std::move(*sending.rest);
    if (sending.error) {
      if (!watch.cut) server_log().debug("connection error: {}", sending.error.message());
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
