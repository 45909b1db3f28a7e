/*
 * Repeats one answer for each request head that ends in a connection's input. adopt puts a
 * heap-allocated Connection into the epoll set, and its pointer comes back with each event; from
 * then on the worker thread alone uses and frees it. For an event, read_requests raises the number
 * of answers owed, and send_answers works that down until nothing is owed or the socket is full.
 * In the second case watch adds EPOLLOUT, so a later event resumes at the byte where sending
 * stopped.
 */
#include "bench/ceiling/ceiling_worker.hpp"

#include <sys/epoll.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "bench/common/head_end_counter.hpp"

namespace kelo::bench {

struct CeilingWorker::Connection {
  int fd;
  HeadEndCounter heads;
  std::size_t owed = 0;  // requests read and not yet fully answered
  std::size_t sent = 0;  // bytes of the answer in progress
  bool waiting_to_write = false;
};

namespace {

constexpr std::size_t read_bytes = 64 * 1024;

}  // namespace

CeilingWorker::CeilingWorker(const PreparedAnswer& answer) : answer_(answer), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
  if (epoll_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
  // Started last because run() uses epoll_ at once.
  thread_ = std::thread([this] { run(); });
}

void CeilingWorker::adopt(int connection) {
  auto* c = new Connection{connection, {}};
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = c;
  // Once this succeeds the worker may already have freed c, so it is not touched again here. On
  // failure no event will carry the pointer, so it is released on the spot.
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, connection, &event) != 0) {
    ::close(connection);
    delete c;
  }
}

void CeilingWorker::run() {
  std::array<epoll_event, 256> events;
  while (true) {
    const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), -1);
    for (int i = 0; i < n; ++i) {
      auto& c = *static_cast<Connection*>(events[i].data.ptr);
      const bool writable = events[i].events & EPOLLOUT;
      // Hang-ups and errors are also discovered by reading. After false, c is freed and must not
      // reach send_answers.
      if ((events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && !read_requests(c)) continue;
      // A connection whose socket was full waits for room before it writes again.
      if (!c.waiting_to_write || writable) send_answers(c);
    }
  }
}

bool CeilingWorker::read_requests(Connection& c) {
  thread_local std::array<char, read_bytes> buffer;
  while (true) {
    const ssize_t n = ::read(c.fd, buffer.data(), buffer.size());
    if (n > 0) {
      c.owed += c.heads.count({buffer.data(), static_cast<std::size_t>(n)});
      // A short read counts as an emptied socket, which saves a call ending in EAGAIN. The set is
      // level-triggered, so later bytes raise another event.
      if (static_cast<std::size_t>(n) < buffer.size()) break;
      continue;
    }
    if (n < 0 && errno == EAGAIN) break;
    if (n < 0 && errno == EINTR) continue;
    close(c);
    return false;
  }
  return true;
}

void CeilingWorker::send_answers(Connection& c) {
  const std::size_t size = answer_.bytes.size();
  while (c.owed > 0) {
    ssize_t n;
    if (answer_.from_file) {
      off_t offset = static_cast<off_t>(c.sent);
      n = ::sendfile(c.fd, answer_.file, &offset, size - c.sent);
    } else {
      n = ::write(c.fd, answer_.bytes.data() + c.sent, size - c.sent);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return watch(c, true);
      return close(c);
    }
    c.sent += static_cast<std::size_t>(n);
    if (c.sent == size) {
      c.sent = 0;
      --c.owed;
    }
  }
  // Left on, EPOLLOUT would wake the loop constantly while the socket has room.
  if (c.waiting_to_write) watch(c, false);
}

void CeilingWorker::watch(Connection& c, bool writable) {
  if (c.waiting_to_write == writable) return;
  epoll_event event{};
  event.events = writable ? EPOLLIN | EPOLLOUT : EPOLLIN;
  event.data.ptr = &c;
  if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &event) != 0) return close(c);
  c.waiting_to_write = writable;
}

void CeilingWorker::close(Connection& c) {
  ::close(c.fd);  // also takes it out of the epoll set
  delete &c;
}

}  // namespace kelo::bench
