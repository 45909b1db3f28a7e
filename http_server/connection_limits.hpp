#pragma once

// The limits that keep one connection from holding the server's time or memory.

#include <chrono>
#include <cstddef>

namespace kelo::http {

// A connection that has not delivered a complete request head this long after the server started
// waiting for one (a new connection, or a kept-alive one after its last answer) is closed.
inline constexpr std::chrono::seconds request_head_timeout{75};

// Once a head is complete, the rest of its body may take this long, plus one second for every
// `min_transfer_rate` bytes of it that have arrived; so may an answer that waits for its reader,
// counting the bytes the reader has taken. A transfer that falls behind is cut and the connection
// closed: a byte trickled every few seconds never catches up, a slow but real transfer is far ahead.
inline constexpr std::chrono::seconds transfer_allowance{60};
inline constexpr std::size_t min_transfer_rate = 500;  // bytes a second

// A larger request head is answered 431 and the connection is closed.
inline constexpr std::size_t max_request_head_bytes = 32 * 1024;

// A request head with more fields is answered 431 and the connection is closed; a chunked body's
// trailer with more closes the connection. Each field costs the connection memory of its own
// beside its bytes, so a head of many tiny fields would hold far more than its size.
inline constexpr std::size_t max_request_fields = 100;

struct ConnectionLimits {
  std::chrono::milliseconds head_timeout = request_head_timeout;
  std::size_t max_head_bytes = max_request_head_bytes;
  // 0: bodies are read and thrown away, whatever their size, and handlers see none. Otherwise
  // handlers get the body, and a larger one is answered 413 and the connection closed.
  std::size_t max_body_bytes = 0;
  std::chrono::milliseconds transfer_allowance = http::transfer_allowance;
  std::size_t min_transfer_rate = http::min_transfer_rate;  // positive
  std::size_t max_fields = max_request_fields;              // in a head, and in a trailer
};

}  // namespace kelo::http
