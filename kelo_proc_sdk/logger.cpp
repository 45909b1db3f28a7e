#include "kelo_proc_sdk/logger.hpp"

#include <exception>
#include <mutex>
#include <set>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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
  struct Batch {
    std::vector<LogEntry> entries;
    std::uint64_t number = 0;  // 0 for an empty batch, which is never shipped
  };

  std::mutex mutex;
  std::vector<LogEntry> entries;
  std::uint64_t batches_taken = 0;
  std::set<std::uint64_t> in_flight;  // numbers of the batches being shipped

  // All entries in order, into a list of exactly their number; the buffer keeps its capacity.
  Batch take_all_locked() {
    Batch batch;
    if (entries.empty()) return batch;
    batch.entries.reserve(entries.size());
    for (LogEntry& entry : entries) batch.entries.push_back(std::move(entry));
    entries.clear();
    batch.number = ++batches_taken;
    in_flight.insert(batch.number);
    return batch;
  }

  void shipped(std::uint64_t number) {
    std::lock_guard lock(mutex);
    in_flight.erase(number);
  }

  // True while a batch numbered `number` or lower is still being shipped.
  bool shipping_up_to(std::uint64_t number) {
    std::lock_guard lock(mutex);
    return !in_flight.empty() && *in_flight.begin() <= number;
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
asio::awaitable<void> ship_entries(std::shared_ptr<KeloLogger::Buffer> buffer, KeloLogger::Buffer::Batch batch) {
  if (batch.entries.empty()) co_return;
  // However the run ends, the batch no longer counts as in flight.
  struct Shipped {
    KeloLogger::Buffer& buffer;
    std::uint64_t number;
    ~Shipped() { buffer.shipped(number); }
  } shipped{*buffer, batch.number};
  rpc::Result<KeloProcRPCAPIClient> client =
      co_await KeloProcRPCAPIClient::connect_unix(default_path());
  if (!client) co_return;  // nobody listening: the whole batch is gone
  for (LogEntry& entry : batch.entries) {
    // A record the manager did not take is dropped; the next one is still sent.
    (void)co_await client->logs_insert(to_input(std::move(entry)));
  }
}

// Ships what the buffer holds. With `wait_for_earlier`, it then also waits for the batches other
// shipping runs took before it, so every record logged before the flush has had its turn when it
// ends; otherwise a record taken by a periodic tick just before a final flush could be cut off
// when the process exits. Those runs end on other threads, so the wait polls.
asio::awaitable<void> flush_entries(std::shared_ptr<KeloLogger::Buffer> buffer, bool wait_for_earlier) {
  constexpr auto poll_interval = std::chrono::milliseconds(2);
  try {
    KeloLogger::Buffer::Batch batch;
    std::uint64_t taken_before;
    {
      std::lock_guard lock(buffer->mutex);
      batch = buffer->take_all_locked();
      taken_before = buffer->batches_taken;
    }
    co_await ship_entries(buffer, std::move(batch));
    if (!wait_for_earlier) co_return;
    asio::steady_timer poll(co_await asio::this_coro::executor);
    while (buffer->shipping_up_to(taken_before)) {
      poll.expires_after(poll_interval);
      co_await poll.async_wait(asio::use_awaitable);
    }
  } catch (...) {
    // Cancelled or out of memory: the batch is lost, as undeliverable records are.
  }
}

asio::awaitable<void> run_flush_task(std::shared_ptr<KeloLogger::Buffer> buffer,
                                     steady_clock::duration period) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // The first tick is due at once and each next one a period after the one before, so ticks
  // missed while a flush ran fall due one after another until the timer has caught up.
  steady_clock::time_point due = steady_clock::now();
  for (;;) {
    timer.expires_at(due);
    const auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (error) co_return;
    co_await flush_entries(buffer, false);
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

KeloLogger::KeloLogger(asio::any_io_executor executor, std::string service,
                       std::shared_ptr<Buffer> buffer)
    : executor_(std::move(executor)),
      service_name_(std::move(service)),
      context_name_("core"),
      buffer_(std::move(buffer)) {}

asio::awaitable<std::shared_ptr<KeloLogger>> KeloLogger::create(asio::any_io_executor executor,
                                                                std::string service) {
  co_return co_await create(std::move(executor), std::move(service), default_flush_period);
}

asio::awaitable<std::shared_ptr<KeloLogger>> KeloLogger::create(
    asio::any_io_executor executor, std::string service, steady_clock::duration flush_period) {
  auto buffer = std::make_shared<Buffer>();
  // The buffer never holds more than the threshold, so appends never reallocate.
  buffer->entries.reserve(ship_threshold);
  asio::co_spawn(executor, run_flush_task(buffer, flush_period), DropFailure{});
  co_return std::shared_ptr<KeloLogger>(
      new KeloLogger(std::move(executor), std::move(service), std::move(buffer)));
}

void KeloLogger::log(std::string source, std::string message,
                     std::vector<std::string> tags) noexcept {
  try {
    LogEntry entry;
    entry.src.reserve(service_name_.size() + 1 + source.size());
    entry.src.append(service_name_).append(1, '.').append(source);
    entry.content = std::move(message);
    entry.context_name = context_name_;
    entry.tags = std::move(tags);
    entry.epoch = log_epoch(std::chrono::system_clock::now());

    Buffer::Batch batch;
    {
      std::lock_guard lock(buffer_->mutex);
      buffer_->entries.push_back(std::move(entry));
      if (buffer_->entries.size() >= ship_threshold) batch = buffer_->take_all_locked();
    }
    if (!batch.entries.empty()) asio::co_spawn(executor_, ship_entries(buffer_, std::move(batch)), DropFailure{});
  } catch (...) {
    // Out of memory: this record is dropped, as an undeliverable one would be.
  }
}

asio::awaitable<void> KeloLogger::flush() { return flush_entries(buffer_, true); }

}  // namespace kelo::proc
