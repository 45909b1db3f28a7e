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
  // The status line, the response's fields, `content-length` (of the full body, also when the
  // body is left out, as for HEAD; none for 1xx, 204 and 304), `date` and the connection header,
  // then the body pieces (a small body in the first buffer, right after the head). The buffers
  // stay valid until the next call and while `response` lives.
  std::array<boost::asio::const_buffer, 4> frame(const Response& response, Persistence persistence, bool send_body);

 private:
  std::string answer_;  // the head and a small body, reused across the answers of one connection
};

}  // namespace kelo::http
