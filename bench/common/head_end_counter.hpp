#pragma once

// Counts the request heads that end in a stream of bytes read piece by piece: each "\r\n\r\n"
// ends one, also when it is split across reads. Requests are taken to have no body.

#include <cstddef>
#include <string_view>

namespace kelo::bench {

class HeadEndCounter {
 public:
  // The number of heads that end within `bytes`.
  std::size_t count(std::string_view bytes) {
    std::size_t ended = 0;
    for (const char c : bytes) {
      // matched_: how much of "\r\n\r\n" the bytes so far end with.
      if (c == '\r') {
        matched_ = matched_ == 2 ? 3 : 1;
      } else if (c == '\n' && (matched_ == 1 || matched_ == 3)) {
        if (++matched_ == 4) {
          ++ended;
          matched_ = 0;
        }
      } else {
        matched_ = 0;
      }
    }
    return ended;
  }

 private:
  int matched_ = 0;
};

}  // namespace kelo::bench
