#include "http_server/framing_rules.hpp"

#include <algorithm>
#include <cstring>

#include "common/ascii_case.hpp"
#include "common/text.hpp"

namespace kelo::http {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The codings of every transfer-encoding line, in order, as one list.
struct Codings {
  bool present = false;
  int chunked = 0;  // how often chunked is named
  int others = 0;   // codings other than chunked
  bool chunked_last = false;
};

Codings codings_of(const http::request_header<>& head) {
  Codings codings;
  const auto [first, last] = head.equal_range(http::field::transfer_encoding);
  for (auto line = first; line != last; ++line) {
    codings.present = true;
    for_each_list_item(line->value(), [&codings](std::string_view coding) {
      if (coding.empty()) return;  // empty list elements count for nothing
      codings.chunked_last = ascii_iequals(coding, "chunked");
      if (codings.chunked_last) {
        ++codings.chunked;
      } else {
        ++codings.others;
      }
    });
  }
  return codings;
}

}  // namespace

void FoldNoticingBuffer::consume(std::size_t n) {
  const auto taken = buffer_.data();
  const char* next = static_cast<const char*>(taken.data());
  const char* const end = next + std::min(n, taken.size());
  if (next != end) {
    // A line starts at the first byte taken (when the last taken before ended one) and after
    // every line feed; a blank there folds the line.
    const bool line_starts_here = at_line_start_;
    at_line_start_ = end[-1] == '\n';
    if (line_starts_here && is_blank(*next)) folded_ = true;
    while (const void* line_feed = std::memchr(next, '\n', static_cast<std::size_t>(end - next))) {
      next = static_cast<const char*>(line_feed) + 1;
      if (next == end) break;
      if (is_blank(*next)) folded_ = true;
    }
  }
  buffer_.consume(n);
}

std::size_t empty_lines_at_start(std::string_view bytes) {
  std::size_t empty = 0;
  while (bytes.substr(empty, 2) == "\r\n") empty += 2;
  return empty;
}

std::optional<Refusal> framing_refusal(const http::request_header<>& head, bool parsed_as_chunked, bool folded_line) {
  // Some readers join a folded line to the one before, others take it for a field of its own or
  // for garbage: a framing field can hide in it either way.
  if (folded_line) return Refusal{http::status::bad_request, "a folded field line"};
  const Codings codings = codings_of(head);
  if (!codings.present) return std::nullopt;  // the parser refuses differing content lengths itself
  // HTTP/1.0 has no transfer codings, and its readers take the chunks for the next request.
  if (head.version() < 11) return Refusal{http::status::bad_request, "transfer-encoding in an HTTP/1.0 request"};
  // Either field alone frames the body; together they can tell two different ends.
  if (head.count(http::field::content_length) > 0) {
    return Refusal{http::status::bad_request, "transfer-encoding together with content-length"};
  }
  // Unless chunked is the last coding, named once, the body has no end a reader can find; and
  // where the parser read the list otherwise, it would not end the body where the list says.
  if (!codings.chunked_last || codings.chunked > 1 || !parsed_as_chunked) {
    return Refusal{http::status::bad_request, "a transfer-encoding that does not end in one chunked"};
  }
  // Chunked last, but over a coding this server does not decode.
  if (codings.others > 0) return Refusal{http::status::not_implemented, "a transfer coding before chunked"};
  return std::nullopt;
}

}  // namespace kelo::http
