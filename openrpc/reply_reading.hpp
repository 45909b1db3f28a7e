#pragma once

// How both transports read a peer's HTTP reply: within fixed bounds, and past interim answers.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "asio_impl/use_tuple.hpp"

namespace kelo::rpc {

// What a peer's reply may make a call hold in memory, far beyond any JSON-RPC reply: a reply over
// either fails the call instead of growing the process without end.
inline constexpr std::size_t max_reply_head_bytes = 64 * 1024;  // all heads of one reply together
inline constexpr std::uint64_t max_reply_body_bytes = 4 * 1024 * 1024;

using ReplyParser = boost::beast::http::response_parser<boost::beast::http::string_body>;

// Whether reading a reply failed on one of the bounds above rather than on the connection.
inline bool is_over_reply_bound(const boost::system::error_code& error) noexcept {
  return error == boost::beast::http::error::header_limit || error == boost::beast::http::error::body_limit;
}

// The error as a message says it; a bound that was crossed is named with its size.
inline std::string describe_reply_error(const boost::system::error_code& error) {
  if (error == boost::beast::http::error::header_limit) {
    return "the reply head is over " + std::to_string(max_reply_head_bytes) + " bytes";
  }
  if (error == boost::beast::http::error::body_limit) {
    return "the reply body is over " + std::to_string(max_reply_body_bytes) + " bytes";
  }
  return error.message();
}

// Reads heads into a fresh `parser` each until the final answer's: interim 1xx answers such as
// 100 Continue and 103 Early Hints are read past (a client must accept them unasked). A
// 101 Switching Protocols, never asked for here, counts as final. The body is left to read with
// `parser`. A content-length over the body bound fails here already, with body_limit.
template <class Stream>
boost::asio::awaitable<boost::system::error_code> read_reply_head(Stream& stream, boost::beast::flat_buffer& buffer,
                                                                  std::optional<ReplyParser>& parser) {
  std::size_t head_budget = max_reply_head_bytes;
  for (;;) {
    if (head_budget == 0) co_return boost::beast::http::error::header_limit;
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(head_budget));
    parser->body_limit(max_reply_body_bytes);
    const auto [error, head_size] = co_await boost::beast::http::async_read_header(stream, buffer, *parser, use_tuple);
    if (error) co_return error;
    const unsigned status = parser->get().result_int();
    if (status / 100 != 1 || status == 101) co_return boost::system::error_code{};
    head_budget -= std::min(head_size, head_budget);
  }
}

}  // namespace kelo::rpc
