#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

namespace kelo::test {

// A stand-in for the process manager: an HTTP/1.1 server on a Unix socket, on its own threads.
// It reads each request whole (head and content-length body), records its raw bytes and writes
// the handler's reply. A connection that sends nothing (a probe) is counted, not recorded.
class FakeManager {
 public:
  // The raw reply to the request with the given index (0-based, in the order requests were
  // read); an empty reply closes the connection without an answer. Called on the manager's
  // threads.
  using Handler = std::function<std::string(const std::string& raw_request, std::size_t index)>;

  // Answers every request with a JSON-RPC result {"logid": index + 1} carrying its id.
  static Handler answer_ok();

  explicit FakeManager(std::string socket_path, Handler handler = answer_ok(), int threads = 1);
  ~FakeManager();
  FakeManager(const FakeManager&) = delete;
  FakeManager& operator=(const FakeManager&) = delete;

  const std::string& socket_path() const noexcept { return socket_path_; }

  // Connections accepted so far, probes included.
  std::size_t accepted() const;
  // Every complete request read so far, raw, in the order read.
  std::vector<std::string> requests() const;
  std::size_t request_count() const;
  // Waits until `count` requests have been read; false if that takes longer than `limit`, so a
  // fault fails the test instead of hanging it.
  bool wait_for_requests(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(30)) const;
  // Forgets what was recorded (the accepted count included).
  void clear();

  // From now on each reply to a request not yet recorded waits `delay` after its request was read
  // before it is written; with nullopt it is never written and the connection stays open until the
  // manager goes, as a manager that accepts and never answers.
  void delay_replies(std::optional<std::chrono::milliseconds> delay);

  // Far more than any client should hold: to the client a flooded reply never ends.
  static constexpr std::size_t flood_bytes = 64 * 1024 * 1024;
  // From now on each reply is followed by `repeat` again and again until flood_bytes are written
  // or the client goes; then the connection is closed.
  void flood_replies(std::string repeat);
  // Waits until `count` flooded replies have been cut off by their clients; false after `limit`.
  bool wait_for_floods_cut_off(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(30)) const;

  // Used by the serving tasks.
  void count_accepted();
  std::size_t record_request(std::string raw);
  std::optional<std::chrono::milliseconds> reply_delay() const;
  std::string flood() const;
  void count_flood_cut_off();
  const Handler& handler() const noexcept { return handler_; }

 private:
  std::string socket_path_;
  Handler handler_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t accepted_ = 0;
  std::optional<std::chrono::milliseconds> reply_delay_{std::chrono::milliseconds(0)};
  std::string flood_;
  std::size_t floods_cut_off_ = 0;
  std::vector<std::string> requests_;
  std::vector<std::thread> threads_;
  // Last, so pending tasks go before the state they use.
  boost::asio::io_context io_;
};

// "HTTP/1.1 <code> <reason>" with a content-length and `body`.
std::string http_reply(int code, std::string_view reason, std::string_view body);
// A 200 reply carrying `{"jsonrpc":"2.0","id":<id of the request>,<member>}`, e.g. member
// `"result":{}`.
std::string rpc_reply(const std::string& raw_request, std::string_view member);

// The bytes of one logs.insert call with compact `params` and `id`, as a client puts it on the
// wire.
std::string logs_insert_call(std::string_view params, std::uint64_t id);

// The body of a raw request: everything after the blank line.
std::string body_of(const std::string& raw_request);
// The body parsed; a discarded value if it is not JSON.
nlohmann::json json_of(const std::string& raw_request);

}  // namespace kelo::test
