#pragma once

// A one-shot, latched event (a server's stop notification, the end of a flush): once raised it
// stays raised, and a waiter sees it whether it was already waiting or starts waiting later.

#include <chrono>
#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "asio_impl/use_tuple.hpp"

namespace kelo::http {

class LatchedEvent {
 public:
  // `executor` must be single-threaded or a strand: the flag and the timer live on it.
  explicit LatchedEvent(boost::asio::any_io_executor executor) : state_(std::make_shared<State>(std::move(executor))) {}

  // Safe from any thread. The posted handler shares the state, so it may run after the event is
  // gone (the last owner of a flush's event is the handler that raises it).
  void raise() {
    boost::asio::post(state_->executor, [state = state_] {
      state->raised = true;
      state->timer.cancel();
    });
  }

  // Completes once the event is raised; call on the executor given at construction.
  // A cancelled wait (the other branch of `accept || wait` won) returns at once.
  boost::asio::awaitable<void> wait() { return wait_on(state_); }

 private:
  struct State {
    explicit State(boost::asio::any_io_executor on)
        : executor(std::move(on)), timer(executor, std::chrono::steady_clock::time_point::max()) {}
    boost::asio::any_io_executor executor;
    boost::asio::steady_timer timer;  // never expires: cancelling it wakes the waiters
    bool raised = false;
  };

  static boost::asio::awaitable<void> wait_on(std::shared_ptr<State> state) {
    while (!state->raised) {
      co_await state->timer.async_wait(use_tuple);
      auto cancellation = co_await boost::asio::this_coro::cancellation_state;
      if (cancellation.cancelled() != boost::asio::cancellation_type::none) co_return;
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace kelo::http
