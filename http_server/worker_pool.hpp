#pragma once

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace kelo::http {

// The cores this process may run on: its affinity mask, so a server started under `taskset` sizes
// itself to the cores it was given.
inline unsigned available_cores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// The worker threads that run every spawned task of a server. Each thread runs an io_context of its
// own, so everything of one connection stays on one thread: no strands, no locks and no shared
// scheduler queue between the threads on the way of a request.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads = available_cores()) {
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) workers_.push_back(std::make_unique<Worker>());
    for (auto& worker : workers_) worker->thread = std::thread([&context = worker->context] { context.run(); });
  }
  ~WorkerPool() { stop(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The context of the first thread, for the few tasks that are not connections.
  boost::asio::io_context& context() { return workers_.front()->context; }

  // The contexts in turn, to spread connections over the threads.
  boost::asio::io_context& next_context() {
    return workers_[next_.fetch_add(1, std::memory_order_relaxed) % workers_.size()]->context;
  }

  // Drops every task that is still waiting, without resuming it, and joins the threads.
  void stop() {
    for (auto& worker : workers_) worker->context.stop();
    for (auto& worker : workers_) {
      if (worker->thread.joinable()) worker->thread.join();
    }
  }

 private:
  struct Worker {
    // One thread runs it, which lets Asio skip the locking a shared context needs.
    boost::asio::io_context context{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{context.get_executor()};
    // Makes the context create its reactor (epoll, event and timer descriptors) now: later, when
    // descriptors run short, that creation would fail inside an accept and end the process.
    boost::asio::steady_timer reactor_now{context};
    std::thread thread;
  };

  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace kelo::http
