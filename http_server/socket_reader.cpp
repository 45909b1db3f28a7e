#include "http_server/socket_reader.hpp"

#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/version.hpp>

// The watch is an operation of Asio's own epoll reactor, which Boost 1.81 does not offer for other
// uses: it is checked against that version only.
#if BOOST_VERSION == 108100 && defined(BOOST_ASIO_HAS_EPOLL) && !defined(BOOST_ASIO_HAS_IO_URING_AS_DEFAULT)
#define KELO_SOCKET_READER_WATCHES 1
#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

#include "http_server/peer_end_watch.hpp"
#else
#define KELO_SOCKET_READER_WATCHES 0
#endif

namespace kelo::http {

namespace asio = boost::asio;
using asio::local::stream_protocol;
using boost::system::error_code;

#if KELO_SOCKET_READER_WATCHES

namespace {

using asio::detail::reactor;
using asio::detail::reactor_op;

// What one read gave, and whether it emptied the socket: one that comes back short did, so the
// poll says "readable" again for bytes that come after it (not for an end that came with them: see
// PeerEndWatch).
struct Received {
  error_code error;
  std::size_t bytes = 0;
  bool emptied = false;
};

// One read that does not wait.
Received receive(int socket, asio::mutable_buffer buffer) {
  if (buffer.size() == 0) return {};
  while (true) {
    const ssize_t n = ::recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n > 0) return {error_code{}, static_cast<std::size_t>(n), static_cast<std::size_t>(n) < buffer.size()};
    if (n == 0) return {asio::error::eof};
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {asio::error::would_block, 0, true};
    if (errno != EINTR) return {error_code(errno, asio::error::get_system_category())};
  }
}

// The socket's entry in its reactor, which the socket keeps to itself; a class derived from it may
// name the member.
struct SocketInternals : stream_protocol::socket {
  static auto& of(stream_protocol::socket& socket) { return (socket.*&SocketInternals::impl_).get_implementation(); }
};

asio::io_context& context_of(stream_protocol::socket& socket) {
  return static_cast<asio::io_context&>(asio::query(socket.get_executor(), asio::execution::context));
}

}  // namespace

// An operation queued in the read queue of the socket's reactor entry, which the reactor performs
// on every "readable" from the poll. With no reader waiting it notes that bytes may be there and
// stays queued; with one it reads for it and completes, and is queued again before the reader goes
// on, so that no "readable" goes by unheard. The poll is edge-triggered: it says "readable" once
// for bytes that arrive after the last read, which is why the watch must never be off the queue
// while the reader relies on it, and why the end of the peer's side is heard apart.
struct SocketReader::Watch final : reactor_op, PeerEndListener {
  Watch(stream_protocol::socket& s, asio::io_context& context)
      : reactor_op(error_code{}, &Watch::perform, &Watch::complete),
        socket(&s),
        reactor_service(asio::use_service<reactor>(context)),
        peer_ends(asio::use_service<PeerEndWatch>(context)),
        descriptor(s.native_handle()),
        peer_end_key(peer_ends.watch(descriptor, *this)) {}

  ~Watch() {
    if (peer_end_key) peer_ends.forget(*peer_end_key);
  }

  void queue(std::shared_ptr<Watch> share) {
    auto& entry = SocketInternals::of(*socket);
    self = std::move(share);
    queued = true;
    ec_ = asio::error::operation_aborted;  // what a completion without a read says: closed or cancelled
    // The reactor tries the operation once as it queues it, which is no news from the poll.
    queueing = true;
    reactor_service.start_op(reactor::read_op, entry.socket_, entry.reactor_data_, this, false, true);
    queueing = false;
  }

  // A read that emptied the socket is the last until the poll says "readable", unless the peer's
  // end may hide behind it.
  void note(const Received& received) { readable = !received.emptied || peer_ended_ || !peer_end_key; }

  static status perform(reactor_op* base) {
    Watch& w = *static_cast<Watch*>(base);
    if (w.queueing) return not_done;
    if (!w.waiter) {
      w.readable = true;
      return not_done;
    }
    const Received received = receive(w.descriptor, w.buffer);
    if (received.error == asio::error::would_block) return not_done;
    w.ec_ = received.error;
    w.bytes_transferred_ = received.bytes;
    w.note(received);
    return done;
  }

  // Also the end of the watch when the socket closes or its operations are cancelled, and, with no
  // owner, when its context is destroyed.
  static void complete(void* owner, asio::detail::operation* base, const error_code&, std::size_t) {
    Watch& w = *static_cast<Watch*>(base);
    const std::shared_ptr<Watch> share = std::move(w.self);
    w.queued = false;
    auto waiter = std::move(w.waiter);  // destroyed before `share`: it may hold the reader
    if (owner == nullptr) return;
    const error_code ec = w.ec_;
    const std::size_t n = w.bytes_transferred_;
    if (ec) {
      w.readable = true;  // unwatched from here on: the next read tries first
    } else {
      w.queue(share);
    }
    if (waiter) std::move(waiter)(ec, n);
  }

  // The peer closed or shut its side: what is left, then the end, is read at once from now on. A
  // waiting reader is read for here, as the poll of the reactor may never say "readable" again.
  void peer_ended() override {
    peer_ended_ = true;
    readable = true;
    if (!waiter) return;
    const Received received = receive(descriptor, buffer);
    if (received.error == asio::error::would_block) return;
    asio::post(socket->get_executor(),
               [waiter = std::move(waiter), received]() mutable { std::move(waiter)(received.error, received.bytes); });
  }

  stream_protocol::socket* socket;  // a waiter's reader, and so its socket, lives while it waits
  reactor& reactor_service;
  PeerEndWatch& peer_ends;
  int descriptor;
  std::optional<std::uint64_t> peer_end_key;  // nothing: the end is not heard, so reads go on to it
  bool readable = true;                       // bytes may be waiting, so a read is tried before waiting
  bool peer_ended_ = false;
  bool queued = false;
  bool queueing = false;
  std::shared_ptr<Watch> self;  // the queue's share, while queued
  asio::mutable_buffer buffer;
  asio::any_completion_handler<void(error_code, std::size_t)> waiter;
};

SocketReader::SocketReader(stream_protocol::socket& socket)
    : socket_(socket), watch_(std::make_shared<Watch>(socket, context_of(socket))) {}

// The socket's close takes a queued watch off and ends it; until then it stays, unread.
SocketReader::~SocketReader() = default;

SocketReader::ReadResult SocketReader::read_now(asio::mutable_buffer buffer) {
  Watch& w = *watch_;
  if (!w.readable) return {asio::error::would_block, 0};
  const Received received = receive(socket_.native_handle(), buffer);
  w.note(received);
  return {received.error, received.bytes};
}

void SocketReader::start_read(asio::mutable_buffer buffer,
                              asio::any_completion_handler<void(error_code, std::size_t)> handler) {
  Watch& w = *watch_;
  if (w.readable) {
    const auto [ec, n] = read_now(buffer);
    if (ec != asio::error::would_block) {
      asio::post(socket_.get_executor(),
                 [handler = std::move(handler), ec = ec, n = n]() mutable { std::move(handler)(ec, n); });
      return;
    }
  }
  w.buffer = buffer;
  w.waiter.swap(handler);  // Boost 1.81's move assignment would wrap the handler in itself
  // Not queued yet, or no longer: the read that found nothing just now came after every byte the
  // poll could have announced.
  if (!w.queued) w.queue(watch_);
}

#else

struct SocketReader::Watch {};

SocketReader::SocketReader(stream_protocol::socket& socket) : socket_(socket) {}

SocketReader::~SocketReader() = default;

SocketReader::ReadResult SocketReader::read_now(asio::mutable_buffer) { return {asio::error::would_block, 0}; }

void SocketReader::start_read(asio::mutable_buffer buffer,
                              asio::any_completion_handler<void(error_code, std::size_t)> handler) {
  socket_.async_read_some(buffer, std::move(handler));
}

#endif

}  // namespace kelo::http
