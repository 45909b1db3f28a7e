#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "asio_impl/use_tuple.hpp"

namespace kelo::test {

// What escapes a task spawned with this as its completion ends io.run() with it, so the test sees it.
inline void rethrow(std::exception_ptr failure) {
  if (failure) std::rethrow_exception(failure);
}

// Waits `duration` on the task's executor; a cancelled wait ends early, without an exception.
inline boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(use_tuple);
}

template <class T>
boost::asio::awaitable<void> store_outcome(boost::asio::awaitable<T> task, std::optional<T>* out) {
  out->emplace(co_await std::move(task));
}

// Runs `task` to its end and returns its value; an exception escaping the
// task is rethrown here, where the test framework reports it.
template <class T>
T run_task(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  std::optional<T> out;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, store_outcome(std::move(task), &out), [&failure](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

// Runs every task at once on `threads` threads; the outcomes in the tasks' order.
template <class T>
std::vector<std::optional<T>> run_concurrently(std::vector<boost::asio::awaitable<T>> tasks, int threads) {
  boost::asio::io_context io(threads);
  std::vector<std::optional<T>> outs(tasks.size());
  std::vector<std::exception_ptr> failures(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    boost::asio::co_spawn(io, store_outcome(std::move(tasks[i]), &outs[i]),
                          [&failures, i](std::exception_ptr e) { failures[i] = e; });
  }
  std::vector<std::thread> workers;
  for (int i = 1; i < threads; ++i) workers.emplace_back([&io] { io.run(); });
  io.run();
  for (std::thread& worker : workers) worker.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return outs;
}

}  // namespace kelo::test
