/*
 * Splits a byte stream into answers with a small state machine: gathering a head, then counting
 * off a body. feed looks for the blank line that ends the head, take_head turns the head into a
 * status and a body length, and feed then subtracts body bytes until none are left. A head that
 * arrives whole is parsed in the caller's buffer; only a split one is copied into head_. The
 * caller must pass on the bytes beyond `used` itself, and needs reset() after a malformed answer.
 */
#include "bench/common/answer_reader.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace kelo::bench {
namespace {

constexpr std::string_view head_end = "\r\n\r\n";
constexpr std::size_t max_head_bytes = 64 * 1024;

// `lower` must already be in lower case, as only `text` is folded; texts of different length are
// unequal.
bool equals_lower(std::string_view text, std::string_view lower) {
  return std::equal(text.begin(), text.end(), lower.begin(), lower.end(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Accepts digits only, over the whole text: "12x", "-1", an empty text and a number too large for
// size_t all give nullopt.
std::optional<std::size_t> parse_size(std::string_view text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

void AnswerReader::reset() {
  head_.clear();
  in_body_ = false;
  body_left_ = 0;
}

bool AnswerReader::take_head(std::string_view head) {
  // "HTTP/1.1 200 OK"
  if (head.size() < 12 || head.substr(0, 7) != "HTTP/1.") return false;
  const auto status = parse_size(head.substr(9, 3));
  if (!status) return false;
  status_ = static_cast<int>(*status);
  head_size_ = head.size();
  // The version sets the default, which a `connection` header below overrides.
  closes_ = head.substr(0, 8) == "HTTP/1.0";

  std::optional<std::size_t> length;
  // The head ends in "\r\n\r\n", so both searches for a line end succeed; the blank last line has
  // no colon and is skipped.
  std::size_t line_start = head.find("\r\n") + 2;
  while (line_start < head.size()) {
    const std::size_t line_end = head.find("\r\n", line_start);
    const std::string_view line = head.substr(line_start, line_end - line_start);
    line_start = line_end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim(line.substr(colon + 1));
    if (equals_lower(name, "content-length")) {
      length = parse_size(value);
      if (!length) return false;
    } else if (equals_lower(name, "connection")) {
      closes_ = equals_lower(value, "close");
    } else if (equals_lower(name, "transfer-encoding")) {
      return false;
    }
  }
  if (!length) return false;
  body_size_ = *length;
  body_left_ = *length;
  in_body_ = true;
  return true;
}

AnswerReader::Progress AnswerReader::feed(std::string_view bytes, std::size_t& used) {
  used = 0;
  if (!in_body_) {
    if (head_.empty()) {
      // The usual case: the whole head came in one read and is parsed where it lies.
      const std::size_t end = bytes.find(head_end);
      if (end == std::string_view::npos) {
        if (bytes.size() > max_head_bytes) return Progress::malformed;
        head_.assign(bytes);
        used = bytes.size();
        return Progress::need_more;
      }
      used = end + head_end.size();
      if (!take_head(bytes.substr(0, used))) return Progress::malformed;
    } else {
      // The terminator may straddle two reads, so the search backs up three bytes: with 100 bytes
      // held, it starts at 97.
      const std::size_t searched = head_.size() < 3 ? 0 : head_.size() - 3;
      head_.append(bytes.substr(0, std::min(bytes.size(), max_head_bytes)));
      const std::size_t end = head_.find(head_end, searched);
      if (end == std::string::npos) {
        if (head_.size() > max_head_bytes) return Progress::malformed;
        // All of `bytes` was appended here: a cut append adds the full limit to a non-empty head_
        // and is refused above.
        used = bytes.size();
        return Progress::need_more;
      }
      const std::size_t head_size = end + head_end.size();
      // The subtracted part is the length held before this call. With 100 bytes held, 50 added and
      // a head of 120, used is 20.
      used = head_size - (head_.size() - std::min(bytes.size(), max_head_bytes));
      head_.resize(head_size);
      if (!take_head(head_)) return Progress::malformed;
      head_.clear();
    }
  }
  // A length of zero completes the answer in the same call as its head.
  const std::size_t body_bytes = std::min(body_left_, bytes.size() - used);
  body_left_ -= body_bytes;
  used += body_bytes;
  if (body_left_ > 0) return Progress::need_more;
  in_body_ = false;
  return Progress::complete;
}

}  // namespace kelo::bench
