#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace kelo::proc {

// One record waiting to be shipped.
struct LogEntry {
  std::string src;  // service name, ".", source
  std::string content;
  std::string context_name;
  std::vector<std::string> tags;
  std::uint32_t epoch = 0;  // see log_epoch
  bool error = false;
  std::uint8_t level = 2;
};

// Whole seconds since the Unix epoch, only the low 32 bits of the count; 0 before the epoch.
std::uint32_t log_epoch(std::chrono::system_clock::time_point now) noexcept;

// Buffers the service's own log records and ships them to the process manager, one
// "logs.insert" call per record: once per flush period, at once when ship_threshold records are
// waiting, and on flush(). Delivery is best effort: a record that cannot be delivered is
// dropped, and nothing is ever reported or printed.
class KeloLogger {
 public:
  static constexpr std::chrono::seconds default_flush_period{1};
  static constexpr std::size_t ship_threshold = 500;

  // A logger with an empty buffer whose flush task runs on `executor` for the life of its
  // execution context; dropping the logger does not stop it. Does no I/O and cannot fail.
  static boost::asio::awaitable<std::shared_ptr<KeloLogger>> create(boost::asio::any_io_executor executor,
                                                                    std::string service);
  // The same with another (positive) flush period.
  static boost::asio::awaitable<std::shared_ptr<KeloLogger>> create(boost::asio::any_io_executor executor,
                                                                    std::string service,
                                                                    std::chrono::steady_clock::duration flush_period);

  // Buffers one record with src "<service>.<source>". Returns at once: never waits for I/O and
  // never fails.
  void log(std::string source, std::string message, std::vector<std::string> tags) noexcept;

  // Ships every record whose log() returned before this call and that no other shipping run (a
  // tick, the threshold) has taken yet, and ends when each of those calls has ended, whatever its
  // outcome. A batch taken earlier is not waited for: a manager stuck on it does not hold up the
  // flush. Cannot fail. Does not need the logger to stay alive.
  boost::asio::awaitable<void> flush();

  const std::string& service_name() const noexcept { return service_name_; }
  const std::string& context_name() const noexcept { return context_name_; }

  // Shared by the logger, its flush task and every shipping run; defined with the logger.
  struct Buffer;

 private:
  KeloLogger(boost::asio::any_io_executor executor, std::string service, std::shared_ptr<Buffer> buffer);

  boost::asio::any_io_executor executor_;
  std::string service_name_;
  std::string context_name_;
  std::shared_ptr<Buffer> buffer_;
};

}  // namespace kelo::proc
