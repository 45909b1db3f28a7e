#pragma once

// What a connection is waiting for, since when, and how far it has got: the request loop and the
// sender write it as they go, and the connection's one watchdog reads it, so that no read or write
// needs a timer of its own.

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

  void begin(Stage next) {
    stage = next;
    since = std::chrono::steady_clock::now();
    bytes = 0;
  }
  void end() { stage = Stage::idle; }
};

}  // namespace kelo::http
