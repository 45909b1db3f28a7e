#pragma once

// Follows the HTTP/1.1 answers on one keep-alive connection as their bytes arrive: finds the end of
// each head, takes the status and `content-length` from it and counts off the body. Answers
// without `content-length` (chunked, or ended by closing) are refused: the servers measured here
// never send them.

#include <cstddef>
#include <string>
#include <string_view>

namespace kelo::bench {

class AnswerReader {
 public:
  enum class Progress { need_more, complete, malformed };

  // Takes bytes of the current answer from the front of `bytes` and sets `used` to how many it
  // took; bytes after a complete answer belong to the next one.
  Progress feed(std::string_view bytes, std::size_t& used);

  // Of the answer just completed.
  int status() const { return status_; }
  std::size_t body_size() const { return body_size_; }
  std::size_t answer_size() const { return head_size_ + body_size_; }
  bool closes_connection() const { return closes_; }

  // True between answers: no byte of the next one has arrived yet.
  bool idle() const { return !in_body_ && head_.empty(); }

  // Ready for the next answer.
  void reset();

 private:
  bool take_head(std::string_view head);

  std::string head_;  // a head split over several reads, gathered here
  bool in_body_ = false;
  std::size_t body_left_ = 0;
  int status_ = 0;
  std::size_t head_size_ = 0;
  std::size_t body_size_ = 0;
  bool closes_ = false;
};

}  // namespace kelo::bench
