#pragma once

// Reading one request from the connection's buffer and stream: the head up to its end, then the
// body, kept for the handler or thrown away in constant memory.

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <tuple>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>

#include "asio_impl/use_tuple.hpp"
#include "common/ascii_case.hpp"
#include "http_server/framing_rules.hpp"
#include "http_server/request_parser.hpp"
#include "http_server/socket_reader.hpp"
#include "http_server/transfer_progress.hpp"

namespace kelo::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;

// How the request loop reads its stream: a Unix socket through its SocketReader, any other stream
// with its own `async_read_some`.
template <class Stream>
class StreamReader {
 public:
  explicit StreamReader(Stream& stream) : stream_(stream) {}
  SocketReader::ReadResult read_now(asio::mutable_buffer) { return {asio::error::would_block, 0}; }
  auto async_read_some(asio::mutable_buffer buffer) { return stream_.async_read_some(buffer, use_tuple); }

 private:
  Stream& stream_;
};

template <>
class StreamReader<asio::local::stream_protocol::socket> : public SocketReader {
 public:
  using SocketReader::SocketReader;
};

inline std::string_view text_of(const asio::const_buffer& bytes) {
  return {static_cast<const char*>(bytes.data()), bytes.size()};
}

// Reads until the parser holds a whole request head, as Beast's `async_read_header` does, but
// without its layers of composed operations on the way of every request. The head as a whole, not
// just each of its lines, is bounded by the buffer's largest size: more is never read for it, and
// the parser then fails with `error::header_limit`.
template <class Stream>
asio::awaitable<beast::error_code> read_head(StreamReader<Stream>& reader, FoldNoticingBuffer& buffer,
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
    // What the parser took and what waits in the buffer are all of this head so far.
    const std::size_t head_so_far = taken + buffer.size();
    if (head_so_far >= buffer.max_size()) {
      ec = beast::http::error::header_limit;
      break;
    }
    const std::size_t room = std::min(beast::read_size(buffer, 64 * 1024), buffer.max_size() - head_so_far);
    // What is there already, else the next bytes once they come. (Not one conditional expression:
    // g++ 12 gets co_await in one wrong.)
    auto read = reader.read_now(buffer.prepare(room));
    if (std::get<0>(read) == asio::error::would_block) read = co_await reader.async_read_some(buffer.prepare(room));
    const auto [read_error, n] = read;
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
  co_return ec;
}

// Reads the rest of the request body: the parser keeps it or throws it away as it goes. Every
// byte read counts as progress of the body.
template <class Stream>
asio::awaitable<beast::error_code> read_body(Stream& stream, StreamReader<Stream>& reader, beast::flat_buffer& buffer,
                                             RequestParser& parser, TransferProgress& progress) {
  progress.begin(TransferProgress::Stage::body);
  // HTTP/1.0 has no interim answers: a client of it that sends the expectation gets none.
  if (parser.head().version() >= 11 && ascii_iequals(parser.head()[http::field::expect], "100-continue")) {
    constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(go_on), use_tuple);
    if (ec) co_return ec;
  }
  parser.eager(true);
  beast::error_code ec;
  while (!parser.is_done()) {
    if (buffer.size() > 0) {
      buffer.consume(parser.put(buffer.data(), ec));
      if (ec && ec != beast::http::error::need_more) co_return ec;
      if (!ec) continue;
      ec = {};
    }
    // The buffer holds at most a head's worth, and a framing line that does not fit ends here.
    const std::size_t room = beast::read_size(buffer, 64 * 1024);
    if (room == 0) co_return beast::http::error::buffer_overflow;
    auto read = reader.read_now(buffer.prepare(room));
    if (std::get<0>(read) == asio::error::would_block) read = co_await reader.async_read_some(buffer.prepare(room));
    const auto [read_error, n] = read;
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
