#pragma once

#include <algorithm>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace kelo::ui {

// The worker threads that run every spawned task of a server, all on one io_context.
class WorkerPool {
 public:
  // One thread per available core unless told otherwise.
  explicit WorkerPool(unsigned threads = std::max(1u, std::thread::hardware_concurrency()))
      : guard_(boost::asio::make_work_guard(context_)) {
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
  }
  ~WorkerPool() { stop(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  boost::asio::io_context& context() { return context_; }

  // Drops every task that is still waiting, without resuming it, and joins the threads.
  void stop() {
    context_.stop();
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

}  // namespace kelo::ui
