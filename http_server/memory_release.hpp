#pragma once

// Giving memory back to the system after a burst of connections. The C library's allocator keeps
// what connections free for the next ones, and returns to the system only the free space at the
// top of each thread's heap; a burst of connections that hold large heads leaves most of its
// memory in free blocks between blocks still in use, resident for good. Once most of a burst has
// ended, `malloc_trim` hands every free page of every heap back, and a thread's heap keeps at most
// 16 KiB free at its top.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

namespace kelo::http {

class MemoryRelease : public std::enable_shared_from_this<MemoryRelease> {
 public:
  // A burst: at least `burst` connections opened, and at most half of the most open since the last
  // release still open. The release comes `delay` later, on `executor` (one thread or a strand),
  // so that the rest of the burst has ended by then.
  static std::shared_ptr<MemoryRelease> create(boost::asio::any_io_executor executor, std::size_t burst = 64,
                                               std::chrono::milliseconds delay = std::chrono::milliseconds(250));

  // Safe from any thread.
  void connection_began();
  void connection_ended();

 private:
  MemoryRelease(boost::asio::any_io_executor executor, std::size_t burst, std::chrono::milliseconds delay);
  void release_soon();

  boost::asio::any_io_executor executor_;
  boost::asio::steady_timer timer_;
  std::size_t burst_;
  std::chrono::milliseconds delay_;
  std::atomic<std::size_t> open_{0};
  std::atomic<std::size_t> most_open_{0};  // since the last release
  std::atomic<bool> scheduled_{false};
};

}  // namespace kelo::http
