#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace kelo::test {

// An async runtime on its own worker threads, for as long as it lives. What is still pending
// when it goes (a logger's flush task, for one) is dropped with it.
class Runtime {
 public:
  explicit Runtime(int threads = 1) : io_(threads), work_(boost::asio::make_work_guard(io_)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Runtime() {
    io_.stop();
    for (std::thread& thread : threads_) thread.join();
  }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }

  // Runs `task` on the runtime and waits for its outcome; an exception that escapes it is
  // rethrown here. A task that does not end within a long grace period is a failure too.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> outcome = promise->get_future();
    if constexpr (std::is_void_v<T>) {
      boost::asio::co_spawn(io_, std::move(task), [promise](std::exception_ptr failure) {
        if (failure) {
          promise->set_exception(failure);
        } else {
          promise->set_value();
        }
      });
    } else {
      boost::asio::co_spawn(io_, std::move(task), [promise](std::exception_ptr failure, T value) {
        if (failure) {
          promise->set_exception(failure);
        } else {
          promise->set_value(std::move(value));
        }
      });
    }
    if (outcome.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      throw std::runtime_error("task did not end");
    }
    return outcome.get();
  }

  // Runs `work` as one handler on the runtime and waits for it.
  void call(std::function<void()> work) {
    auto promise = std::make_shared<std::promise<void>>();
    std::future<void> done = promise->get_future();
    boost::asio::post(io_, [promise, work = std::move(work)] {
      try {
        work();
        promise->set_value();
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      throw std::runtime_error("handler did not run");
    }
    done.get();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace kelo::test
