#pragma once

// Idle keep-alive connections, for measuring what they cost a server: each sends one request,
// reads its complete answer and then stays open, silent.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>

#include "bench/loadgen/target.hpp"

namespace kelo::bench {

struct HeldConnections {
  std::vector<boost::asio::generic::stream_protocol::socket> sockets;  // open, each answered once
  std::uint64_t errors = 0;  // connections that failed to open or got no complete 200 answer
};

// Opens them one after another, so the server's listen backlog never overflows.
HeldConnections hold_connections(boost::asio::io_context& context, const Target& target, const std::string& request,
                                 unsigned count);

}  // namespace kelo::bench
