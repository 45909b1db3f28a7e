#include "http_server/connection.hpp"

#include "http_server/request_loop.hpp"

namespace kelo::http {

boost::asio::awaitable<void> serve_connection(boost::asio::local::stream_protocol::socket socket,
                                              std::shared_ptr<const Handler> handler, ConnectionLimits limits) {
  // However serving ends (also by an exception), the peer sees the end and the socket closes.
  struct Close {
    boost::asio::local::stream_protocol::socket& socket;
    ~Close() {
      boost::system::error_code ignored;
      socket.shutdown(boost::asio::local::stream_protocol::socket::shutdown_send, ignored);
      socket.close(ignored);
    }
  } close{socket};
  co_await serve_stream(socket, *handler, limits);
}

}  // namespace kelo::http
