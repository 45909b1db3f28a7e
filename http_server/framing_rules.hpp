#pragma once

// Which request heads frame their body in a way every HTTP/1.1 reader agrees on. The parser of
// Boost 1.81 accepts a few heads whose body another reader on the way (the proxy in front) would
// end elsewhere, so that what one takes for a body the other takes for the next request. Such a
// request is refused, and its connection closed, before any of its body is read.

#include <cstddef>
#include <optional>
#include <string_view>

#include <boost/beast/core/flat_buffer.hpp>

#include "http_server/message.hpp"

namespace kelo::http {

// The connection's buffer as the head parser reads through it, noting whether a field line of
// the head was folded (continued on the next line, which begins with a blank). The parser joins
// such lines into one value, so the parsed head no longer shows the fold.
class FoldNoticingBuffer {
 public:
  using const_buffers_type = boost::beast::flat_buffer::const_buffers_type;
  using mutable_buffers_type = boost::beast::flat_buffer::mutable_buffers_type;

  explicit FoldNoticingBuffer(boost::beast::flat_buffer& buffer) : buffer_(buffer) {}

  // Whether a line among the bytes the parser has taken so far was folded.
  bool saw_folded_line() const { return folded_; }

  // The dynamic-buffer operations of the connection's buffer; `consume` looks at what the parser
  // takes before dropping it.
  std::size_t size() const { return buffer_.size(); }
  std::size_t max_size() const { return buffer_.max_size(); }
  std::size_t capacity() const { return buffer_.capacity(); }
  const_buffers_type data() const { return buffer_.data(); }
  mutable_buffers_type prepare(std::size_t n) { return buffer_.prepare(n); }
  void commit(std::size_t n) { buffer_.commit(n); }
  void consume(std::size_t n);

 private:
  boost::beast::flat_buffer& buffer_;
  bool folded_ = false;
  bool at_line_start_ = false;  // the last byte taken ended a line
};

// How many bytes at the start of `bytes` are empty lines (CRLF), which a server ignores before a
// request line, also between two requests. A lone CR at the end is left: only the byte after it
// tells the start of an empty line from an error.
std::size_t empty_lines_at_start(std::string_view bytes);

// Why a request is refused, and with what.
struct Refusal {
  http::status status;
  std::string_view rule;  // what the request did wrong; it must outlive the refusal
};

// The refusal of a request whose body readers could end in different places, or nothing.
// `parsed_as_chunked` is how the parser will read the body; `folded_line` whether a field line of
// the head was folded.
std::optional<Refusal> framing_refusal(const http::request_header<>& head, bool parsed_as_chunked, bool folded_line);

}  // namespace kelo::http
