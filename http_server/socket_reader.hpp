#pragma once

// Reading a connection's Unix socket with one read per arrival of bytes.

#include <cstddef>
#include <memory>
#include <tuple>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/system/error_code.hpp>

#include "asio_impl/use_tuple.hpp"

namespace kelo::http {

// Asio tries a read before it waits, so a kept-alive connection whose next request has not come yet
// pays for a read that fails; waiting first with `async_wait` costs a re-arming of the poll instead.
// The reader keeps a watch queued on the socket for as long as the socket is open, which hears every
// "readable" from the poll: `read_now` reads while bytes may be waiting (at the start, after a read
// that filled its buffer, once the poll said so, once the peer has ended its side), and
// `async_read_some` waits for the poll and reads then, in one system call. Every read of the
// socket must go through its reader: a read queued by other means would wait behind the watch for
// ever. The socket belongs to an io_context.
//
// With a reactor other than Boost 1.81's epoll (io_uring, say), where the watch cannot be queued,
// `read_now` finds nothing and `async_read_some` is the socket's own.
class SocketReader {
 public:
  using ReadResult = std::tuple<boost::system::error_code, std::size_t>;

  explicit SocketReader(boost::asio::local::stream_protocol::socket& socket);
  ~SocketReader();
  SocketReader(const SocketReader&) = delete;
  SocketReader& operator=(const SocketReader&) = delete;

  // Reads what the socket holds, up to the buffer's size, without waiting: at least one byte, or an
  // error (`eof` when the peer has closed its side), or `would_block` when nothing is known to be
  // there, which is the caller's cue to wait with `async_read_some`.
  ReadResult read_now(boost::asio::mutable_buffer buffer);

  // Waits until the socket is readable, then reads as `read_now` does; never gives `would_block`.
  boost::asio::awaitable<ReadResult> async_read_some(boost::asio::mutable_buffer buffer) {
    return boost::asio::async_initiate<decltype(use_tuple), void(boost::system::error_code, std::size_t)>(
        [this, buffer](auto handler) { start_read(buffer, std::move(handler)); }, use_tuple);
  }

  struct Watch;

 private:
  void start_read(boost::asio::mutable_buffer buffer,
                  boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)> handler);

  boost::asio::local::stream_protocol::socket& socket_;
  std::shared_ptr<Watch> watch_;
};

}  // namespace kelo::http
