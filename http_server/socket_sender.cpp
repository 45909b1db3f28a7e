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

// Sends what the socket takes now of `count` bytes of `file` from `offset`, which moves on. Gives
// false when the socket is full.
bool send_file_now(stream_protocol::socket& socket, int file, off_t& offset, std::size_t& count,
                   TransferProgress& progress, error_code& ec) {
  if (!socket.native_non_blocking()) socket.native_non_blocking(true, ec);
  if (ec) return true;
  while (count > 0) {
    const ssize_t sent = ::sendfile(socket.native_handle(), file, &offset, count);
    if (sent > 0) {
      count -= static_cast<std::size_t>(sent);
      progress.wrote(static_cast<std::size_t>(sent));
    } else if (sent == 0) {
      ec = asio::error::eof;  // the file is shorter than the body says: never sent short
      return true;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return false;
    } else if (errno != EINTR) {
      ec = error_code(errno, boost::system::system_category());
      return true;
    }
  }
  return true;
}

// Sends `count` bytes of `file` from `offset`, waiting for room whenever the socket is full; first
// when `full` says it is already.
asio::awaitable<error_code> send_file_range(stream_protocol::socket& socket, int file, off_t offset, std::size_t count,
                                            bool full, TransferProgress& progress) {
  error_code ec;
  while (full || !send_file_now(socket, file, offset, count, progress, ec)) {
    full = false;
    begin_waiting(socket, progress);
    std::tie(ec) = co_await socket.async_wait(stream_protocol::socket::wait_write, use_tuple);
    if (ec) co_return ec;
  }
  co_return ec;
}

// The rest of an answer whose head or small body the socket did not take at once: `kept` is the
// framed answer with its first buffer the framer's own copy, of which `sent` bytes went.
asio::awaitable<error_code> send_rest(stream_protocol::socket& socket, AnswerFramer::Buffers kept, std::size_t sent,
                                      bool one_buffer, int file, std::size_t file_size, TransferProgress& progress) {
  begin_waiting(socket, progress);
  // Not as one conditional expression: g++ 12 gets co_await in one wrong and sends the rest twice.
  error_code ec;
  if (one_buffer) {
    ec = co_await write_counted(socket, kept[0], sent, progress);
  } else {
    ec = co_await write_counted(socket, kept, sent, progress);
  }
  if (ec || file == -1) co_return ec;
  co_return co_await send_file_range(socket, file, 0, file_size, false, progress);
}

}  // namespace

Sending send_on_socket(stream_protocol::socket& socket, AnswerFramer& framer, const Response& response,
                       Persistence persistence, bool send_body, TransferProgress& progress) {
  // Written at once, so the thread's copy of the head will do.
  const auto buffers = AnswerFramer::frame_for_now(response, persistence, send_body);
  const Body& body = response.body;
  const int file = send_body ? body.file : -1;
  // What goes out before any file. A single buffer goes out with a plain send, which costs the
  // kernel less than a gathered one; the frame puts small bodies in the head's buffer for that.
  const bool one_buffer = file != -1 || beast::buffer_bytes(buffers) == buffers[0].size();
  const std::size_t total = one_buffer ? buffers[0].size() : beast::buffer_bytes(buffers);
  // An answer almost always fits in the socket's buffer: then nothing here waits, and the
  // request loop goes on without suspending.
  Sending sending;
  const std::size_t sent =
      one_buffer ? write_now(socket, buffers[0], sending.error) : write_now(socket, buffers, sending.error);
  if (sending.error) return sending;
  progress.largest_write = std::max<std::uint64_t>(progress.largest_write, sent);
  if (sent < total) {
    sending.rest = send_rest(socket, framer.keep(buffers), sent, one_buffer, file, body.size(), progress);
    return sending;
  }
  if (file == -1) return sending;
  off_t offset = 0;
  std::size_t count = body.size();
  if (!send_file_now(socket, file, offset, count, progress, sending.error)) {
    sending.rest = send_file_range(socket, file, offset, count, true, progress);
  }
  return sending;
}

}  // namespace kelo::http
