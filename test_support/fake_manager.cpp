/*
 * Runs a small HTTP server on a Unix socket for tests and builds or takes apart the raw messages
 * it exchanges. The constructor binds the socket and starts the accept loop; each accepted
 * connection gets its own coroutine, which reads one request, records it, asks the handler for a
 * reply, writes it and closes. Test threads and serving coroutines share the records and settings
 * under one mutex, and a condition variable wakes tests waiting for a count.
 */
#include "test_support/fake_manager.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/completion_condition.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "asio_impl/use_tuple.hpp"

namespace kelo::test {
namespace {

namespace asio = boost::asio;
using local_stream = asio::local::stream_protocol;

// Completion handler for the spawned coroutines. An exception that escapes one, for example from a
// test's handler, ends that coroutine alone and does not reach the thread running the io_context.
struct IgnoreFailure {
  void operator()(std::exception_ptr) const noexcept {}
};

// The content-length of a request head, 0 when there is none.
std::size_t content_length(std::string_view head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The leading line break ties the match to the start of a header line, so a longer name ending
  // in the same words is not taken. For "Content-Length: 42" the loops below skip the space, then
  // build 4 and 42.
  const std::string_view name = "\r\ncontent-length:";
  const std::size_t at = lower.find(name);
  if (at == std::string::npos) return 0;
  std::size_t i = at + name.size();
  while (i < lower.size() && lower[i] == ' ') ++i;
  std::size_t value = 0;
  while (i < lower.size() && std::isdigit(static_cast<unsigned char>(lower[i]))) {
    value = value * 10 + static_cast<std::size_t>(lower[i] - '0');
    ++i;
  }
  return value;
}

asio::awaitable<void> serve_connection(local_stream::socket socket, FakeManager* manager) {
  std::string data;
  const auto [head_error, head_size] =
      co_await asio::async_read_until(socket, asio::dynamic_buffer(data), "\r\n\r\n", use_tuple);
  if (head_error) co_return;  // a probe, or a client that gave up
  // The first read may already have brought part of the body or more. With a 100-byte head and a
  // content-length of 20, total is 120: 110 bytes in hand leave 10 to read, while 130 are cut back
  // to 120 by the resize.
  const std::size_t total = head_size + content_length(std::string_view(data).substr(0, head_size));
  if (data.size() < total) {
    const auto [body_error, body_size] = co_await asio::async_read(
        socket, asio::dynamic_buffer(data), asio::transfer_exactly(total - data.size()), use_tuple);
    if (body_error) co_return;
  }
  data.resize(total);

  // Taken before the request is recorded, so that a test that has seen the request may change the
  // delay for the next ones only.
  const auto delay = manager->reply_delay();
  // Recorded before the answer goes out, so a client that has its answer finds it recorded.
  const std::size_t index = manager->record_request(data);
  // Runs without the manager's mutex, so a handler may call the manager's own accessors. With
  // several threads, handlers for different connections can run at the same time and must guard
  // any state they share.
  const std::string reply = manager->handler()(data, index);
  // Without a delay at all (never answering) the timer waits until the manager goes.
  asio::steady_timer pause(socket.get_executor(), delay.value_or(std::chrono::hours(24)));
  // An empty optional also differs from zero, so the never-answering case does enter the wait.
  if (delay != std::chrono::milliseconds(0)) co_await pause.async_wait(use_tuple);
  if (!reply.empty()) {
    auto [error, written] = co_await asio::async_write(socket, asio::buffer(reply), use_tuple);
    const std::string flood = manager->flood();
    // The reply's own bytes count towards flood_bytes. A failed write ends the loop, and with a
    // flood set it is counted as a cut-off, even if the reply itself was what failed.
    for (std::size_t total = written; !error && !flood.empty() && total < FakeManager::flood_bytes; total += written) {
      std::tie(error, written) = co_await asio::async_write(socket, asio::buffer(flood), use_tuple);
    }
    if (error && !flood.empty()) manager->count_flood_cut_off();
  }
  boost::system::error_code ignored;
  socket.shutdown(local_stream::socket::shutdown_both, ignored);
}

asio::awaitable<void> accept_loop(local_stream::acceptor acceptor, FakeManager* manager) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(use_tuple);
    if (error) {
      // Cancelling the accept ends the loop; other accept errors leave the server listening.
      if (error == asio::error::operation_aborted) co_return;
      continue;
    }
    manager->count_accepted();
    asio::co_spawn(acceptor.get_executor(), serve_connection(std::move(socket), manager), IgnoreFailure{});
  }
}

}  // namespace

FakeManager::Handler FakeManager::answer_ok() {
  return [](const std::string& raw, std::size_t index) {
    return rpc_reply(raw, "\"result\":{\"logid\":" + std::to_string(index + 1) + "}");
  };
}

FakeManager::FakeManager(std::string socket_path, Handler handler, int threads)
    : socket_path_(std::move(socket_path)), handler_(std::move(handler)), io_(threads) {
  // A socket file left at this path would make the bind fail with "address in use".
  std::filesystem::remove(socket_path_);
  // Bound before the constructor returns, so clients may connect at once.
  local_stream::acceptor acceptor(io_, local_stream::endpoint(socket_path_));
  asio::co_spawn(io_, accept_loop(std::move(acceptor), this), IgnoreFailure{});
  // The accept loop is queued before the threads start, so run() finds work and does not return at
  // once.
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

FakeManager::~FakeManager() {
  // Stopping comes first: the pending accept would otherwise keep run() going and the joins would
  // never return. Replies still waiting on their delay are dropped, not sent.
  io_.stop();
  for (std::thread& thread : threads_) thread.join();
  std::error_code ignored;
  std::filesystem::remove(socket_path_, ignored);
}

std::size_t FakeManager::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

std::vector<std::string> FakeManager::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeManager::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

bool FakeManager::wait_for_requests(std::size_t count, std::chrono::seconds limit) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before sleeping and after each wake-up, so requests recorded before
  // the call count too.
  return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

// Indexes restart as well, since they come from the size of the list: the next request is number 0
// again. The delay, the flood text and the count of cut-off floods stay.
void FakeManager::clear() {
  std::lock_guard lock(mutex_);
  accepted_ = 0;
  requests_.clear();
}

void FakeManager::delay_replies(std::optional<std::chrono::milliseconds> delay) {
  std::lock_guard lock(mutex_);
  reply_delay_ = delay;
}

std::optional<std::chrono::milliseconds> FakeManager::reply_delay() const {
  std::lock_guard lock(mutex_);
  return reply_delay_;
}

void FakeManager::flood_replies(std::string repeat) {
  std::lock_guard lock(mutex_);
  flood_ = std::move(repeat);
}

std::string FakeManager::flood() const {
  std::lock_guard lock(mutex_);
  return flood_;
}

void FakeManager::count_flood_cut_off() {
  {
    std::lock_guard lock(mutex_);
    ++floods_cut_off_;
  }
  changed_.notify_all();
}

bool FakeManager::wait_for_floods_cut_off(std::size_t count, std::chrono::seconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return floods_cut_off_ >= count; });
}

void FakeManager::count_accepted() {
  std::lock_guard lock(mutex_);
  ++accepted_;
}

std::size_t FakeManager::record_request(std::string raw) {
  std::size_t index = 0;
  {
    std::lock_guard lock(mutex_);
    // Index and insertion share one lock, so two connections finishing together get different
    // indexes, each matching its place in requests().
    index = requests_.size();
    requests_.push_back(std::move(raw));
  }
  changed_.notify_all();
  return index;
}

std::string http_reply(int code, std::string_view reason, std::string_view body) {
  std::string reply = "HTTP/1.1 " + std::to_string(code) + " " + std::string(reason) + "\r\n";
  reply += "content-type: application/json\r\n";
  reply += "content-length: " + std::to_string(body.size()) + "\r\n\r\n";
  reply += body;
  return reply;
}

std::string rpc_reply(const std::string& raw_request, std::string_view member) {
  const nlohmann::json request = json_of(raw_request);
  std::string id = "0";
  // Dumping the id keeps its JSON type: 7 stays 7 and "7" keeps its quotes. A body that is not a
  // JSON object, or has no id, is answered with id 0.
  if (request.is_object() && request.contains("id")) id = request["id"].dump();
  return http_reply(200, "OK", "{\"jsonrpc\":\"2.0\",\"id\":" + id + "," + std::string(member) + "}");
}

std::string logs_insert_call(std::string_view params, std::uint64_t id) {
  const std::string body = R"({"jsonrpc":"2.0","method":"logs.insert","params":)" + std::string(params) + R"(,"id":)" +
                           std::to_string(id) + "}";
  // Same header names, order and spacing as http_post_unix sends, so tests can compare whole
  // requests byte for byte; `params` is inserted as given and must already be valid JSON.
  return "POST /rpc HTTP/1.1\r\ncontent-type: application/json\r\nhost: localhost\r\n"
         "content-length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string body_of(const std::string& raw_request) {
  // The first blank line ends the head, so blank lines inside the body are kept. Without one the
  // result is empty, which json_of turns into a discarded value.
  const std::size_t at = raw_request.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : raw_request.substr(at + 4);
}

nlohmann::json json_of(const std::string& raw_request) {
  return nlohmann::json::parse(body_of(raw_request), nullptr, /*allow_exceptions=*/false);
}

}  // namespace kelo::test
