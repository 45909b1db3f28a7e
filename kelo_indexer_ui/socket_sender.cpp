#include "kelo_indexer_ui/socket_sender.hpp"

#include <sys/sendfile.h>

#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace kelo::ui {
namespace {

namespace asio = boost::asio;
using asio::local::stream_protocol;
using boost::system::error_code;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<error_code> write_all(stream_protocol::socket& socket, asio::const_buffer bytes) {
  auto [ec, n] = co_await asio::async_write(socket, bytes, use_tuple);
  co_return ec;
}

// Sends `count` bytes of `file` from `offset`, waiting for room whenever the socket is full.
asio::awaitable<error_code> send_file_range(stream_protocol::socket& socket, int file, off_t offset,
                                            std::size_t count) {
  error_code ec;
  if (!socket.native_non_blocking()) socket.native_non_blocking(true, ec);
  if (ec) co_return ec;
  while (count > 0) {
    const ssize_t sent = ::sendfile(socket.native_handle(), file, &offset, count);
    if (sent > 0) {
      count -= static_cast<std::size_t>(sent);
    } else if (sent == 0) {
      co_return asio::error::eof;  // the file is shorter than the body says: never sent short
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      std::tie(ec) = co_await socket.async_wait(stream_protocol::socket::wait_write, use_tuple);
      if (ec) co_return ec;
    } else if (errno != EINTR) {
      co_return error_code(errno, boost::system::system_category());
    }
  }
  co_return error_code{};
}

}  // namespace

asio::awaitable<error_code> send_on_socket(stream_protocol::socket& socket, ResponseWriter& writer,
                                           const Response& response, Persistence persistence, bool send_body) {
  const auto buffers = writer.frame(response, persistence, send_body);
  const Body& body = response.body;
  if (!send_body || body.file == -1) {
    auto [ec, n] = co_await asio::async_write(socket, buffers, use_tuple);
    co_return ec;
  }
  if (auto ec = co_await write_all(socket, buffers[0])) co_return ec;
  co_return co_await send_file_range(socket, body.file, 0, body.size());
}

}  // namespace kelo::ui
