#include "http_server/memory_release.hpp"

#include <malloc.h>

#include <boost/asio/post.hpp>

namespace kelo::http {

std::shared_ptr<MemoryRelease> MemoryRelease::create(boost::asio::any_io_executor executor, std::size_t burst,
                                                     std::chrono::milliseconds delay) {
  // `malloc_trim` leaves the free space at the top of each thread's heap alone; the allocator gives
  // that back itself when a large block is freed, all but this much (128 KiB by default).
  static const bool top_pad_set = ::mallopt(M_TOP_PAD, 16 * 1024) == 1;
  (void)top_pad_set;
  return std::shared_ptr<MemoryRelease>(new MemoryRelease(std::move(executor), burst, delay));
}

MemoryRelease::MemoryRelease(boost::asio::any_io_executor executor, std::size_t burst, std::chrono::milliseconds delay)
    : executor_(std::move(executor)), timer_(executor_), burst_(burst), delay_(delay) {}

void MemoryRelease::connection_began() {
  const std::size_t open = open_.fetch_add(1, std::memory_order_relaxed) + 1;
  std::size_t most = most_open_.load(std::memory_order_relaxed);
  while (open > most && !most_open_.compare_exchange_weak(most, open, std::memory_order_relaxed)) {
  }
}

void MemoryRelease::connection_ended() {
  const std::size_t open = open_.fetch_sub(1, std::memory_order_relaxed) - 1;
  const std::size_t most = most_open_.load(std::memory_order_relaxed);
  if (most < burst_ || open > most / 2) return;
  if (scheduled_.exchange(true, std::memory_order_relaxed)) return;
  boost::asio::post(executor_, [self = shared_from_this()] { self->release_soon(); });
}

// Counts as a new burst only what opens after the release.
void MemoryRelease::release_soon() {
  timer_.expires_after(delay_);
  timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec) return;
    self->most_open_.store(self->open_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    self->scheduled_.store(false, std::memory_order_relaxed);
    ::malloc_trim(0);
  });
}

}  // namespace kelo::http
