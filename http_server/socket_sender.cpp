#include "http_server/socket_sender.hpp"

#include <sys/sendfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <boost/beast/core/buffer_traits.hpp>

#include "asio_impl/use_tuple.hpp"
#include "http_server/counted_write.hpp"
#include "http_server/send_queue.hpp"

namespace kelo::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::local::stream_protocol;
using boost::system::error_code;

// The answer's time starts when it first has to wait for its reader; an answer the socket takes
// at once never starts it. What the reader has not read by then is noted, so that the watchdog
// counts what it takes from there on.
void begin_waiting(stream_protocol::socket& socket, TransferProgress& progress) {
  if (progress.stage == TransferProgress::Stage::answer) return;
  progress.begin(TransferProgress::Stage::answer, unread_bytes(socket.native_handle()).value_or(0));
}

// Writes what the socket takes now, without waiting. Gives the bytes written; `ec` is set only
// for a failure, not for a full socket.
template <class Buffers>
std::size_t write_now(stream_protocol::socket& socket, const Buffers& buffers, error_code& ec) {
  if (!socket.non_blocking()) socket.non_blocking(true, ec);
  if (ec) return 0;
  const std::size_t sent = socket.write_some(buffers, ec);
  if (ec == asio::error::would_block || ec == asio::error::interrupted) ec = {};
  return sent;
}

// Sends `count` bytes of `file` from `offset`, waiting for room whenever the socket is full.
asio::awaitable<error_code> send_file_range(stream_protocol::socket& socket, int file, off_t offset, std::size_t count,
                                            TransferProgress& progress) {
  error_code ec;
  if (!socket.native_non_blocking()) socket.native_non_blocking(true, ec);
  if (ec) co_return ec;
  while (count > 0) {
    const ssize_t sent = ::sendfile(socket.native_handle(), file, &offset, count);
    if (sent > 0) {
      count -= static_cast<std::size_t>(sent);
      progress.wrote(static_cast<std::size_t>(sent));
    } else if (sent == 0) {
      co_return asio::error::eof;  // the file is shorter than the body says: never sent short
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      begin_waiting(socket, progress);
      std::tie(ec) = co_await socket.async_wait(stream_protocol::socket::wait_write, use_tuple);
      if (ec) co_return ec;
    } else if (errno != EINTR) {
      co_return error_code(errno, boost::system::system_category());
    }
  }
  co_return error_code{};
}

}  // namespace

asio::awaitable<error_code> send_on_socket(stream_protocol::socket& socket, AnswerFramer& framer,
                                           const Response& response, Persistence persistence, bool send_body,
                                           TransferProgress& progress) {
  const auto buffers = framer.frame(response, persistence, send_body);
  const Body& body = response.body;
  const bool from_file = send_body && body.file != -1;
  // What goes out before any file. A single buffer goes out with a plain send, which costs the
  // kernel less than a gathered one; the frame puts small bodies in the head's buffer for that.
  const bool one_buffer = from_file || beast::buffer_bytes(buffers) == buffers[0].size();
  const std::size_t total = one_buffer ? buffers[0].size() : beast::buffer_bytes(buffers);
  // An answer almost always fits in the socket's buffer: then nothing here waits, and the
  // request loop goes on without suspending.
  error_code ec;
  const std::size_t sent = one_buffer ? write_now(socket, buffers[0], ec) : write_now(socket, buffers, ec);
  if (ec) co_return ec;
  progress.largest_write = std::max<std::uint64_t>(progress.largest_write, sent);
  if (sent < total) {
    begin_waiting(socket, progress);
    // Not as one conditional expression: g++ 12 gets co_await in one wrong and sends the rest twice.
    if (one_buffer) {
      ec = co_await write_counted(socket, buffers[0], sent, progress);
    } else {
      ec = co_await write_counted(socket, buffers, sent, progress);
    }
    if (ec) co_return ec;
  }
  if (!from_file) co_return ec;
  co_return co_await send_file_range(socket, body.file, 0, body.size(), progress);
}

}  // namespace kelo::http
