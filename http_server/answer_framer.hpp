#pragma once

// Frames a response as HTTP/1.1 bytes for one gathered write.

#include <array>
#include <string>

#include <boost/asio/buffer.hpp>

#include "http_server/message.hpp"

namespace kelo::http {

// What the answer says about the connection after it.
enum class Persistence {
  keep_alive,            // HTTP/1.1 default: no connection header
  keep_alive_announced,  // an HTTP/1.0 client asked for keep-alive: "connection: keep-alive"
  close,                 // "connection: close"
};

class AnswerFramer {
 public:
  using Buffers = std::array<boost::asio::const_buffer, 4>;

  // The status line, the response's fields, `content-length` (of the full body, also when the
  // body is left out, as for HEAD; none for 1xx, 204 and 304), `date` and the connection header,
  // then the body pieces (a small body in the first buffer, right after the head). The buffers
  // stay valid until the next call and while `response` lives.
  Buffers frame(const Response& response, Persistence persistence, bool send_body);

  // The same, but the first buffer is the thread's: valid only until the thread frames another
  // answer, for a sender that writes it at once. An answer that has to wait for room first
  // `keep`s it.
  static Buffers frame_for_now(const Response& response, Persistence persistence, bool send_body);

  // The answer `frame_for_now` gave, its first buffer copied into this framer's own, which stays
  // valid until the next call.
  Buffers keep(const Buffers& framed);

 private:
  std::string answer_;  // the head and a small body of an answer that waits, reused across answers
};

}  // namespace kelo::http
