#include "bench/loadgen/load_run.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include "bench/common/answer_reader.hpp"

namespace kelo::bench {
namespace {

namespace asio = boost::asio;
using asio::generic::stream_protocol;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

enum class Phase { warmup, measure, finish };

// Big enough that a whole dashboard answer usually comes in one read.
constexpr std::size_t read_buffer_bytes = 256 * 1024;

// Once the window ends, connections still waiting for an answer get this long to receive it.
constexpr auto finish_grace = std::chrono::seconds(2);

double cpu_seconds_used() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The user and system time of the processes `pids`, all their threads; a process that is gone
// counts nothing.
double cpu_seconds_of(const std::vector<int>& pids) {
  const double ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
  double seconds = 0;
  for (const int pid : pids) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command, which is in parentheses and may hold blanks: utime and stime
    // are the 14th and 15th of the whole line, the 12th and 13th after the command.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
      if (i == 12) utime = std::stoull(field);
      if (i == 13) stime = std::stoull(field);
    }
    seconds += static_cast<double>(utime + stime) / ticks_per_second;
  }
  return seconds;
}

struct ThreadTotals {
  std::uint64_t answers = 0;
  std::uint64_t answer_bytes = 0;
  std::uint64_t errors = 0;
  std::uint64_t reconnects = 0;
  LatencyHistogram latency;
};

class LoadConnection;

// One thread's share of the connections. Everything in it runs on that thread, so the read buffer
// is shared: each read is taken apart before the next one is made.
struct LoadThread {
  LoadThread(const LoadSettings& s, const std::atomic<Phase>& p) : settings(s), phase(p) {}

  const LoadSettings& settings;
  const std::atomic<Phase>& phase;
  asio::io_context context{1};
  std::vector<char> read_buffer = std::vector<char>(read_buffer_bytes);
  ThreadTotals totals;
  std::vector<std::unique_ptr<LoadConnection>> connections;
  std::atomic<bool> finished{false};
};

// Waits for readiness and then reads and writes without blocking, so every read lands in the
// thread's buffer and costs one system call.
class LoadConnection {
 public:
  LoadConnection(LoadThread& thread, stream_protocol::socket socket) : thread_(thread), socket_(std::move(socket)) {
    error_code ignored;
    socket_.non_blocking(true, ignored);
  }

  void send_request() {
    sent_at_ = Clock::now();
    written_ = 0;
    write_request();
  }

 private:
  void write_request() {
    const std::string& request = thread_.settings.request;
    while (written_ < request.size()) {
      error_code ec;
      written_ += socket_.write_some(asio::buffer(request.data() + written_, request.size() - written_), ec);
      if (ec == asio::error::would_block) {
        socket_.async_wait(stream_protocol::socket::wait_write, [this](const error_code& wait_error) {
          if (wait_error) return broken(wait_error);
          write_request();
        });
        return;
      }
      if (ec) return broken(ec);
    }
    wait_for_answer();
  }

  void wait_for_answer() {
    socket_.async_wait(stream_protocol::socket::wait_read, [this](const error_code& ec) {
      if (ec) return broken(ec);
      read_answer();
    });
  }

  void read_answer() {
    std::vector<char>& buffer = thread_.read_buffer;
    while (true) {
      error_code ec;
      const std::size_t n = socket_.read_some(asio::buffer(buffer), ec);
      if (ec == asio::error::would_block) return wait_for_answer();
      if (ec) return broken(ec);  // also an end of stream before the answer was complete

      std::string_view bytes(buffer.data(), n);
      std::size_t used = 0;
      const auto progress = reader_.feed(bytes, used);
      if (progress == AnswerReader::Progress::malformed) return broken({});
      if (progress == AnswerReader::Progress::complete) {
        // Nothing was asked for beyond this answer.
        if (used != bytes.size()) return broken({});
        return answer_complete();
      }
      // A short read emptied the socket; more bytes will wake the wait.
      if (n < buffer.size()) return wait_for_answer();
    }
  }

  void answer_complete() {
    const auto now = Clock::now();
    ThreadTotals& totals = thread_.totals;
    const auto& expected = thread_.settings.expected_body_size;
    if (reader_.status() != 200 || (expected && reader_.body_size() != *expected)) ++totals.errors;
    const Phase phase = thread_.phase.load(std::memory_order_relaxed);
    if (phase == Phase::measure) {
      ++totals.answers;
      totals.answer_bytes += reader_.answer_size();
      totals.latency.record(static_cast<std::uint64_t>(std::chrono::nanoseconds(now - sent_at_).count()));
    }
    const bool closes = reader_.closes_connection();
    reader_.reset();
    if (phase == Phase::finish) return close();
    if (closes) {
      ++totals.reconnects;
      if (!reopen()) return;
    }
    send_request();
  }

  // Counts the error and goes on with a fresh connection, unless the run is over.
  void broken(const error_code& ec) {
    if (ec == asio::error::operation_aborted) return;
    ++thread_.totals.errors;
    reader_.reset();
    if (thread_.phase.load(std::memory_order_relaxed) == Phase::finish) return close();
    if (reopen()) send_request();
  }

  // False, with the connection left closed, when the server no longer accepts.
  bool reopen() {
    close();
    error_code ec;
    socket_ = thread_.settings.target.connect(thread_.context, ec);
    if (ec) {
      ++thread_.totals.errors;
      close();
      return false;
    }
    socket_.non_blocking(true, ec);
    return true;
  }

  void close() {
    error_code ignored;
    socket_.close(ignored);
  }

  LoadThread& thread_;
  stream_protocol::socket socket_;
  AnswerReader reader_;
  std::size_t written_ = 0;
  Clock::time_point sent_at_;
};

}  // namespace

LoadResult run_load(const LoadSettings& settings) {
  std::atomic<Phase> phase{Phase::warmup};
  std::vector<std::unique_ptr<LoadThread>> threads;
  for (unsigned i = 0; i < std::max(1u, settings.threads); ++i) {
    threads.push_back(std::make_unique<LoadThread>(settings, phase));
  }

  LoadResult result;
  for (unsigned i = 0; i < settings.connections; ++i) {
    LoadThread& thread = *threads[i % threads.size()];
    error_code ec;
    auto socket = settings.target.connect(thread.context, ec);
    if (ec) {
      ++result.errors;
      continue;
    }
    thread.connections.push_back(std::make_unique<LoadConnection>(thread, std::move(socket)));
    ++result.connected;
  }

  std::vector<std::thread> workers;
  for (auto& thread : threads) {
    workers.emplace_back([&thread = *thread] {
      for (auto& connection : thread.connections) {
        asio::post(thread.context, [&connection = *connection] { connection.send_request(); });
      }
      thread.context.run();
      thread.finished = true;
    });
  }

  std::this_thread::sleep_for(settings.warmup);
  const double cpu_before = cpu_seconds_used();
  const double server_cpu_before = cpu_seconds_of(settings.server_pids);
  const auto start = Clock::now();
  phase = Phase::measure;
  std::this_thread::sleep_for(settings.duration);
  phase = Phase::finish;
  const auto end = Clock::now();
  const double cpu_after = cpu_seconds_used();
  const double server_cpu_after = cpu_seconds_of(settings.server_pids);

  const auto give_up = Clock::now() + finish_grace;
  for (auto& thread : threads) {
    while (!thread->finished && Clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    thread->context.stop();
  }
  for (auto& worker : workers) worker.join();

  result.seconds = std::chrono::duration<double>(end - start).count();
  result.cpu_seconds = cpu_after - cpu_before;
  result.server_cpu_seconds = server_cpu_after - server_cpu_before;
  for (const auto& thread : threads) {
    const ThreadTotals& totals = thread->totals;
    result.answers += totals.answers;
    result.answer_bytes += totals.answer_bytes;
    result.errors += totals.errors;
    result.reconnects += totals.reconnects;
    result.latency.merge(totals.latency);
  }
  return result;
}

}  // namespace kelo::bench
