#include "kelo_proc_sdk/logger.hpp"

#include <exception>
#include <mutex>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "asio_impl/use_tuple.hpp"
#include "kelo_proc_sdk/openrpc_client.hpp"
#include "kelo_proc_sdk/socket.hpp"

namespace kelo::proc {

namespace asio = boost::asio;
using std::chrono::steady_clock;

// log() appends under a short hold of the lock itself, so a record whose log() has returned is
// already in the buffer or in a batch that took it: a flush has nothing to wait for before it
// takes the buffer, and only shipping at the threshold starts a task. log() being synchronous,
// the lock is a plain mutex. It is held for one append or for moving all entries out, never
// across I/O.
struct KeloLogger::Buffer {
  std::mutex mutex;
  std::vector<LogEntry> entries;

  // All entries in order, into a list of exactly their number; the buffer keeps its capacity.
  std::vector<LogEntry> take_all_locked() {
    std::vector<LogEntry> batch;
    if (entries.empty()) return batch;
    batch.reserve(entries.size());
    for (LogEntry& entry : entries) batch.push_back(std::move(entry));
    entries.clear();
    return batch;
  }
};

namespace {

// Delivery is best effort: whatever escapes a shipping run is dropped along with its records.
struct DropFailure {
  void operator()(std::exception_ptr) const noexcept {}
};

LogsInsertInput to_input(LogEntry entry) {
  LogsInsertInput input;
  input.src = std::move(entry.src);
  input.content = std::move(entry.content);
  input.context_name = std::move(entry.context_name);
  input.loglevel = entry.level;
  input.error = entry.error;
  if (!entry.tags.empty()) input.tags = std::move(entry.tags);
  input.epoch = entry.epoch;
  return input;
}

// One probe connection, then one call per record in order on the same fresh client, so ids run
// from 1 in every batch. The socket path is looked up anew for each batch.
asio::awaitable<void> ship_entries(std::vector<LogEntry> batch) {
  if (batch.empty()) co_return;
  rpc::Result<KeloProcRPCAPIClient> client = co_await KeloProcRPCAPIClient::connect_unix(default_path());
  if (!client) co_return;  // nobody listening: the whole batch is gone
  for (LogEntry& entry : batch) {
    // A record the manager did not take is dropped; the next one is still sent.
    (void)co_await client->logs_insert(to_input(std::move(entry)));
  }
}

// Ships what the buffer holds, and only that: a batch another shipping run took before (a tick, the
// threshold) goes its own way, so a manager stuck on it holds up that run alone.
asio::awaitable<void> flush_entries(std::shared_ptr<KeloLogger::Buffer> buffer) {
  try {
    std::vector<LogEntry> batch;
    {
      std::lock_guard lock(buffer->mutex);
      batch = buffer->take_all_locked();
    }
    co_await ship_entries(std::move(batch));
  } catch (...) {
    // Cancelled or out of memory: the batch is lost, as undeliverable records are.
  }
}

asio::awaitable<void> run_flush_task(std::shared_ptr<KeloLogger::Buffer> buffer, steady_clock::duration period) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // The first tick is due at once and each next one a period after the one before, so ticks
  // missed while a flush ran fall due one after another until the timer has caught up.
  steady_clock::time_point due = steady_clock::now();
  for (;;) {
    timer.expires_at(due);
    const auto [error] = co_await timer.async_wait(use_tuple);
    if (error) co_return;
    co_await flush_entries(buffer);
    due += period;
  }
}

}  // namespace

std::uint32_t log_epoch(std::chrono::system_clock::time_point now) noexcept {
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch < since_epoch.zero()) return 0;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds));
}

KeloLogger::KeloLogger(asio::any_io_executor executor, std::string service, std::shared_ptr<Buffer> buffer)
    : executor_(std::move(executor)),
      service_name_(std::move(service)),
      context_name_("core"),
      buffer_(std::move(buffer)) {}

asio::awaitable<std::shared_ptr<KeloLogger>> KeloLogger::create(asio::any_io_executor executor, std::string service) {
  co_return co_await create(std::move(executor), std::move(service), default_flush_period);
}

asio::awaitable<std::shared_ptr<KeloLogger>> KeloLogger::create(asio::any_io_executor executor, std::string service,
                                                                steady_clock::duration flush_period) {
  auto buffer = std::make_shared<Buffer>();
  // The buffer never holds more than the threshold, so appends never reallocate.
  buffer->entries.reserve(ship_threshold);
  asio::co_spawn(executor, run_flush_task(buffer, flush_period), DropFailure{});
  co_return std::shared_ptr<KeloLogger>(new KeloLogger(std::move(executor), std::move(service), std::move(buffer)));
}

void KeloLogger::log(std::string source, std::string message, std::vector<std::string> tags) noexcept {
  try {
    LogEntry entry;
    entry.src.reserve(service_name_.size() + 1 + source.size());
    entry.src.append(service_name_).append(1, '.').append(source);
    entry.content = std::move(message);
    entry.context_name = context_name_;
    entry.tags = std::move(tags);
    entry.epoch = log_epoch(std::chrono::system_clock::now());

    std::vector<LogEntry> batch;
    {
      std::lock_guard lock(buffer_->mutex);
      buffer_->entries.push_back(std::move(entry));
      if (buffer_->entries.size() >= ship_threshold) batch = buffer_->take_all_locked();
    }
    if (!batch.empty()) asio::co_spawn(executor_, ship_entries(std::move(batch)), DropFailure{});
  } catch (...) {
    // Out of memory: this record is dropped, as an undeliverable one would be.
  }
}

asio::awaitable<void> KeloLogger::flush() { return flush_entries(buffer_); }

}  // namespace kelo::proc
