// Request heads the parser accepts, read through the fold-noticing buffer as a connection reads
// them (whole, and one byte at a time), and what the framing check makes of each.

#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <gtest/gtest.h>

#include "http_server/framing_rules.hpp"

namespace kelo::http {
namespace {

namespace beast = boost::beast;

// One request head and the verdict the framing check must give for it. The head has to be complete
// and acceptable to Beast's parser, since `refusal_of` throws when the parser reports an error.
struct FramingCase {
  std::string what;
  std::string head;
  // Empty when the request must be let through. Otherwise the exact status is compared, so a 400
  // where 501 is expected fails the case.
  std::optional<http::status> refusal;
};

// A transfer-encoding passes only on HTTP/1.1 with chunked as its one coding, in any letter case
// and with empty list elements ignored. Chunked last after another coding gives 501; chunked
// missing, repeated, followed by another coding or given a parameter gives 400, as does a fold
// anywhere in the head.
const FramingCase cases[] = {
    {"no body", "GET / HTTP/1.1\r\nhost: x\r\n\r\n", std::nullopt},
    {"content-length", "POST / HTTP/1.1\r\ncontent-length: 5\r\n\r\n", std::nullopt},
    {"HTTP/1.0 with content-length", "POST / HTTP/1.0\r\ncontent-length: 5\r\n\r\n", std::nullopt},
    {"chunked", "POST / HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n", std::nullopt},
    {"chunked in capitals, among blanks", "POST / HTTP/1.1\r\ntransfer-encoding: \t CHUNKED \r\n\r\n", std::nullopt},
    {"chunked after empty list elements", "POST / HTTP/1.1\r\ntransfer-encoding: , ,chunked\r\n\r\n", std::nullopt},
    {"blanks inside a value, no fold", "GET / HTTP/1.1\r\nx-note: a  \t b\r\n\r\n", std::nullopt},
    {"gzip", "POST / HTTP/1.1\r\ntransfer-encoding: gzip\r\n\r\n", http::status::bad_request},
    {"gzip with a content-length", "POST / HTTP/1.1\r\ntransfer-encoding: gzip\r\ncontent-length: 5\r\n\r\n",
     http::status::bad_request},
    {"chunked, then gzip", "POST / HTTP/1.1\r\ntransfer-encoding: chunked, gzip\r\n\r\n", http::status::bad_request},
    {"chunked twice", "POST / HTTP/1.1\r\ntransfer-encoding: chunked, chunked\r\n\r\n", http::status::bad_request},
    {"no coding at all", "POST / HTTP/1.1\r\ntransfer-encoding: ,\r\n\r\n", http::status::bad_request},
    {"chunked with a parameter", "POST / HTTP/1.1\r\ntransfer-encoding: chunked;q=1\r\n\r\n",
     http::status::bad_request},
    {"HTTP/1.0 with chunked", "POST / HTTP/1.0\r\ntransfer-encoding: chunked\r\n\r\n", http::status::bad_request},
    {"gzip, then chunked", "POST / HTTP/1.1\r\ntransfer-encoding: gzip, chunked\r\n\r\n",
     http::status::not_implemented},
    {"gzip and chunked on two lines",
     "POST / HTTP/1.1\r\ntransfer-encoding: gzip\r\ntransfer-encoding: chunked\r\n\r\n", http::status::not_implemented},
    {"folded field", "GET / HTTP/1.1\r\nx-note: one\r\n two\r\n\r\n", http::status::bad_request},
    {"folded with a tab, last field", "GET / HTTP/1.1\r\nhost: x\r\nx-note: one\r\n\ttwo\r\n\r\n",
     http::status::bad_request},
    {"fold after an empty value", "POST / HTTP/1.1\r\ntransfer-encoding:\r\n chunked\r\n\r\n",
     http::status::bad_request},
};

// What the check says of `head` when the parser gets it `piece` bytes at a time.
std::optional<http::status> refusal_of(const std::string& head, std::size_t piece) {
  boost::asio::io_context io;
  beast::test::stream stream(io, head);
  // Caps what a single read returns. With 1, the line end and the blank that make up a fold arrive
  // in separate reads, so the buffer must remember across reads what it has seen.
  stream.read_size(piece);
  beast::flat_buffer buffer;
  // Beast's parser joins a folded line to its field with a blank, so the parsed fields no longer
  // show the fold. The wrapper has to notice it in the raw bytes.
  FoldNoticingBuffer head_buffer(buffer);
  beast::http::request_parser<beast::http::buffer_body> parser;
  beast::error_code ec;
  beast::http::read_header(stream, head_buffer, parser, ec);
  // A head the parser itself rejects must not pass for a refusal by the check, so it ends the test
  // as an exception.
  if (ec) throw beast::system_error(ec);
  // Asked only after `read_header` has succeeded, when the whole head has gone through the buffer
  // and a fold in the last field has been seen too.
  const auto refusal = framing_refusal(parser.get().base(), parser.chunked(), head_buffer.saw_folded_line());
  if (!refusal) return std::nullopt;
  EXPECT_FALSE(refusal->rule.empty());
  return refusal->status;
}

TEST(RequestFraming, RefusesWhatReadersCouldEndDifferently) {
  for (const auto& c : cases) {
    for (const std::size_t piece : {c.head.size(), std::size_t{1}}) {
      EXPECT_EQ(refusal_of(c.head, piece), c.refusal) << c.what << ", in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace kelo::http
