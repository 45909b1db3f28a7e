#pragma once

// A one-shot, latched event (the service's stop notification, the end of a flush): once raised it
// stays raised, and a waiter sees it whether it was already waiting or starts waiting later.

#include <chrono>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kelo::ui {

class LatchedEvent {
 public:
  // `executor` must be single-threaded or a strand: the flag and the timer live on it.
  explicit LatchedEvent(boost::asio::any_io_executor executor)
      : executor_(executor), timer_(executor, std::chrono::steady_clock::time_point::max()) {}

  // Safe from any thread.
  void raise() {
    boost::asio::post(executor_, [this] {
      raised_ = true;
      timer_.cancel();
    });
  }

  // Completes once the stop is raised; call on the executor given at construction.
  // A cancelled wait (the other branch of `accept || wait` won) returns at once.
  boost::asio::awaitable<void> wait() {
    while (!raised_) {
      co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      auto state = co_await boost::asio::this_coro::cancellation_state;
      if (state.cancelled() != boost::asio::cancellation_type::none) co_return;
    }
  }

 private:
  boost::asio::any_io_executor executor_;
  boost::asio::steady_timer timer_;  // never expires: cancelling it wakes the waiters
  bool raised_ = false;
};

}  // namespace kelo::ui
