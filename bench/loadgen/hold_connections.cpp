/*
 * Opens connections in sequence and keeps those that pass one blocking request and answer, so that
 * each socket returned is open with its answer fully read. Each attempt ends either in `sockets`
 * or in `errors`, which together add up to `count`.
 */
#include "bench/loadgen/hold_connections.hpp"

#include <array>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

#include "bench/common/answer_reader.hpp"

namespace kelo::bench {
namespace {

namespace asio = boost::asio;
using asio::generic::stream_protocol;

bool answered_once(stream_protocol::socket& socket, const std::string& request) {
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(request), ec);
  if (ec) return false;
  AnswerReader reader;
  std::array<char, 16 * 1024> buffer;
  while (true) {
    const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
    if (ec) return false;
    std::size_t used = 0;
    switch (reader.feed({buffer.data(), n}, used)) {
      // Bytes beyond the answer were never asked for, so they fail the connection too.
      case AnswerReader::Progress::complete: return used == n && reader.status() == 200;
      case AnswerReader::Progress::malformed: return false;
      // Leaves only the switch; the loop reads on, and a stream that ends early arrives as an
      // error.
      case AnswerReader::Progress::need_more: break;
    }
  }
}

}  // namespace

HeldConnections hold_connections(asio::io_context& context, const Target& target, const std::string& request,
                                 unsigned count) {
  HeldConnections held;
  held.sockets.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    boost::system::error_code ec;
    auto socket = target.connect(context, ec);
    if (ec || !answered_once(socket, request)) {
      ++held.errors;
      // The rejected socket is destroyed here, which closes it.
      continue;
    }
    held.sockets.push_back(std::move(socket));
  }
  return held;
}

}  // namespace kelo::bench
