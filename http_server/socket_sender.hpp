#pragma once

// Sending an answer on a local socket, with a file-backed body sent from its file.

#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/system/error_code.hpp>

#include "http_server/answer_framer.hpp"
#include "http_server/message.hpp"
#include "http_server/transfer_progress.hpp"

namespace kelo::http {

// An answer as far as it went without waiting: failed, or all sent, or `rest` to await.
struct Sending {
  boost::system::error_code error;
  std::optional<boost::asio::awaitable<boost::system::error_code>> rest;
};

// Writes the framed answer. When the body is sent and has a file, the head is written and the
// body follows with one sendfile(2): on a Unix socket the kernel then hands the file's pages to the
// peer without copying them, and the peer is woken twice instead of once per copied chunk.
// Otherwise one write of the framed buffers. Whatever the socket takes at once goes here, without
// a coroutine; only the rest waits for room, in `rest`, as the answer stage of `progress`. The
// bytes on the wire are the same either way.
Sending send_on_socket(boost::asio::local::stream_protocol::socket& socket, AnswerFramer& framer,
                       const Response& response, Persistence persistence, bool send_body, TransferProgress& progress);

}  // namespace kelo::http
