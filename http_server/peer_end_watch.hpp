#pragma once

// Hearing the peer of a socket end its side, for readers that wait on an edge-triggered poll.

#include <sys/epoll.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace kelo::http {

// Told when a socket's peer has ended its side.
class PeerEndListener {
 public:
  virtual void peer_ended() = 0;

 protected:
  ~PeerEndListener() = default;
};

// Asio's epoll reactor says "readable" once for bytes and for the end of the stream alike, and not
// again for an end that came with the last bytes: a read that takes them comes back short, as one
// that empties the socket does. So a reader that waits after a short read instead of reading once
// more also asks here, once per socket, to hear of its peer's close or shutdown, which this watch
// polls for apart (EPOLLRDHUP). The poll stays quiet while bytes come and go, so it costs nothing
// per request, and a descriptor per io_context, where the process may open a thousand or more.
// Everything runs on the context's thread.
class PeerEndWatch : public boost::asio::io_context::service {
 public:
  static boost::asio::io_context::id id;

  explicit PeerEndWatch(boost::asio::io_context& context);

  // Tells `listener`, once, when the peer of `socket` ends its side, until `forget`. Nothing when
  // the watch cannot take the socket (no poll, no room): then the reader must read again after a
  // short read.
  std::optional<std::uint64_t> watch(int socket, PeerEndListener& listener);
  void forget(std::uint64_t key);

 private:
  struct Slot {
    PeerEndListener* listener = nullptr;
    std::uint32_t generation = 0;
  };

  void shutdown() override {}
  void wait();
  void tell_ended();

  boost::asio::posix::stream_descriptor poll_;
  // A key names a slot and its generation: the poll may still report a socket whose listener has
  // gone and whose slot has been taken again.
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_slots_;
  bool waiting_ = false;
};

}  // namespace kelo::http
