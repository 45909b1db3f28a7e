#pragma once

// What a connection is waiting for, since when, and how far it has got: the request loop and the
// sender write it as they go, and the connection's one watchdog reads it, so that no read or write
// needs a timer of its own.

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace kelo::http {

struct TransferProgress {
  enum class Stage : unsigned char {
    idle,    // nothing to wait for: the request is being handled
    head,    // the next request head
    body,    // the rest of a request body
    answer,  // room in the socket for the rest of an answer
  };

  Stage stage = Stage::idle;
  std::chrono::steady_clock::time_point since{};  // when the stage began
  std::uint64_t bytes = 0;                        // moved since then
  // An answer on a socket: what its reader had not yet read when the stage began. With the bytes
  // written since and those still unread, it tells what the reader has taken (send_queue.hpp).
  std::uint64_t unread_at_begin = 0;
  // The most one write has put into the connection, in any stage: a socket's queue holds the bytes
  // of one write in one piece or a few, never more.
  std::uint64_t largest_write = 0;

  void begin(Stage next, std::uint64_t unread = 0) {
    stage = next;
    since = std::chrono::steady_clock::now();
    bytes = 0;
    unread_at_begin = unread;
  }
  void end() { stage = Stage::idle; }

  void wrote(std::uint64_t count) {
    bytes += count;
    largest_write = std::max(largest_write, count);
  }
};

}  // namespace kelo::http
