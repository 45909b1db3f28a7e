#pragma once

// Where the load goes: a Unix-domain socket, or a TCP port (for runs through a proxy).

#include <string>

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

namespace kelo::bench {

struct Target {
  std::string unix_path;  // set for a Unix socket
  std::string tcp_host;   // otherwise a numeric address and a port
  unsigned short tcp_port = 0;

  std::string describe() const;

  // Opens a blocking connection (TCP without Nagle's delay); the socket then belongs to `context`.
  boost::asio::generic::stream_protocol::socket connect(boost::asio::io_context& context,
                                                        boost::system::error_code& ec) const;
};

// "HOST:PORT" with a numeric address; false if it is not one.
bool parse_tcp_target(const std::string& text, Target& target);

}  // namespace kelo::bench
