#pragma once

// Reading one request from the connection's buffer and stream: the head up to its end, then the
// body, kept for the handler or thrown away in constant memory.

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include "asio_impl/use_tuple.hpp"
#include "common/ascii_case.hpp"
#include "http_server/connection_limits.hpp"
#include "http_server/framing_rules.hpp"
#include "http_server/transfer_progress.hpp"

namespace kelo::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
using RequestParser = beast::http::request_parser<beast::http::buffer_body>;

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
  if (parser.get().version() >= 11 && ascii_iequals(parser.get()[http::field::expect], "100-continue")) {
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

}  // namespace kelo::http::detail
