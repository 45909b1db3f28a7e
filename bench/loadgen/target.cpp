/*
 * Turns a target description into an open stream socket, using the generic stream protocol so that
 * callers handle Unix-domain and TCP connections as one socket type.
 */
#include "bench/loadgen/target.hpp"

#include <charconv>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>

namespace kelo::bench {

namespace asio = boost::asio;
using asio::generic::stream_protocol;

std::string Target::describe() const {
  return unix_path.empty() ? "tcp:" + tcp_host + ":" + std::to_string(tcp_port) : "unix:" + unix_path;
}

stream_protocol::socket Target::connect(asio::io_context& context, boost::system::error_code& ec) const {
  if (!unix_path.empty()) {
    const asio::local::stream_protocol::endpoint endpoint(unix_path);
    stream_protocol::socket socket(context, stream_protocol(endpoint.protocol()));
    socket.connect(endpoint, ec);
    return socket;
  }
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(tcp_host, ec), tcp_port);
  // An address that does not parse gives an unopened socket, with the reason in `ec`.
  if (ec) return stream_protocol::socket(context);
  stream_protocol::socket socket(context, stream_protocol(endpoint.protocol()));
  socket.connect(endpoint, ec);
  if (!ec) socket.set_option(asio::ip::tcp::no_delay(true), ec);
  return socket;
}

bool parse_tcp_target(const std::string& text, Target& target) {
  // The last colon separates the port, so the IPv6 text "::1:8080" splits into "::1" and 8080.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  unsigned short port = 0;
  const char* begin = text.data() + colon + 1;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(begin, end, port);
  // from_chars reports a number too large for the port type, such as 70000, as an error.
  if (error != std::errc{} || stop != end || port == 0) return false;
  boost::system::error_code ec;
  asio::ip::make_address(text.substr(0, colon), ec);
  if (ec) return false;
  // `target` is written only after both parts have passed, so a refused text leaves it unchanged.
  target.tcp_host = text.substr(0, colon);
  target.tcp_port = port;
  return true;
}

}  // namespace kelo::bench
