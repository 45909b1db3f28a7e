#include "http_server/peer_end_watch.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <array>

#include <boost/system/error_code.hpp>

namespace kelo::http {

namespace asio = boost::asio;

asio::io_context::id PeerEndWatch::id;

namespace {

// The poll takes a descriptor on every worker thread. Where the process may open only a few, they
// are left to connections, and readers read again after short reads instead.
constexpr rlim_t fewest_descriptors_for_the_poll = 1024;

bool descriptors_to_spare() {
  rlimit limit{};
  return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= fewest_descriptors_for_the_poll;
}

}  // namespace

PeerEndWatch::PeerEndWatch(asio::io_context& context) : service(context), poll_(context) {
  if (!descriptors_to_spare()) return;
  const int poll = ::epoll_create1(EPOLL_CLOEXEC);
  if (poll < 0) return;  // out of descriptors for now: as above
  boost::system::error_code ec;
  poll_.assign(poll, ec);
  if (ec) ::close(poll);
}

std::optional<std::uint64_t> PeerEndWatch::watch(int socket, PeerEndListener& listener) {
  if (!poll_.is_open()) return std::nullopt;
  std::uint32_t index = 0;
  if (free_slots_.empty()) {
    index = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  } else {
    index = free_slots_.back();
    free_slots_.pop_back();
  }
  Slot& slot = slots_[index];
  const std::uint64_t key = (std::uint64_t{slot.generation} << 32) | index;
  // Only the end: EPOLLRDHUP for a shutdown of the peer's sending side, and EPOLLHUP and EPOLLERR,
  // which the poll always reports, for its close. Edge-triggered, so an end already there when the
  // socket is added is reported once too.
  epoll_event event{};
  event.events = EPOLLRDHUP | EPOLLET;
  event.data.u64 = key;
  if (::epoll_ctl(poll_.native_handle(), EPOLL_CTL_ADD, socket, &event) != 0) {
    free_slots_.push_back(index);
    return std::nullopt;
  }
  slot.listener = &listener;
  if (!waiting_) wait();
  return key;
}

// The socket stays in the poll until it is closed, which takes it out; what the poll still says of
// it meanwhile names a slot of another generation.
void PeerEndWatch::forget(std::uint64_t key) {
  Slot& slot = slots_[static_cast<std::uint32_t>(key)];
  slot.listener = nullptr;
  ++slot.generation;
  free_slots_.push_back(static_cast<std::uint32_t>(key));
}

void PeerEndWatch::wait() {
  waiting_ = true;
  poll_.async_wait(asio::posix::stream_descriptor::wait_read, [this](const boost::system::error_code& ec) {
    waiting_ = false;
    if (ec) return;  // the context is going
    tell_ended();
    wait();
  });
}

void PeerEndWatch::tell_ended() {
  std::array<epoll_event, 64> events;
  int count = 0;
  do {
    count = ::epoll_wait(poll_.native_handle(), events.data(), static_cast<int>(events.size()), 0);
    for (int i = 0; i < count; ++i) {
      const std::uint64_t key = events[i].data.u64;
      const auto index = static_cast<std::uint32_t>(key);
      if (index >= slots_.size() || slots_[index].generation != key >> 32) continue;
      if (PeerEndListener* listener = slots_[index].listener) listener->peer_ended();
    }
  } while (count == static_cast<int>(events.size()));
}

}  // namespace kelo::http
