#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "support/self_signed.hpp"

namespace boost::asio::ssl {
class context;
}

namespace kelo::test {

// What a fake peer does once it has read a whole request.
struct PeerReply {
  enum class Action { Answer, Close, Hang, Flood };
  Action action = Action::Answer;
  std::string bytes;   // written as is for Answer and first for Flood
  std::string repeat;  // for Flood, written again and again after `bytes`

  // Far more than any client should hold: to the client a flood is a reply that never ends.
  static constexpr std::size_t flood_bytes = 64 * 1024 * 1024;

  static PeerReply answer(std::string raw) { return {Action::Answer, std::move(raw), {}}; }
  static PeerReply close_without_answer() { return {Action::Close, {}, {}}; }
  static PeerReply hang() { return {Action::Hang, {}, {}}; }
  // `start`, then `repeat` until flood_bytes are written or the client goes; then the connection
  // is closed.
  static PeerReply flood(std::string start, std::string repeat) {
    return {Action::Flood, std::move(start), std::move(repeat)};
  }
};

// A complete HTTP/1.1 answer: "HTTP/1.1 <status>", a content-length, the body.
std::string http_answer(const std::string& status, const std::string& body);
// A 200 answer carrying `body`.
PeerReply ok_reply(const std::string& body);

// The body of a raw request, everything after the blank line.
std::string request_body(const std::string& raw_request);

// A small HTTP/1.1 server on its own thread: reads each request (head and content-length body)
// and acts as the handler says. Records the bytes of every connection.
class FakePeer {
 public:
  using Handler = std::function<PeerReply(const std::string& raw_request)>;

  static std::unique_ptr<FakePeer> on_unix_socket(const std::string& path, Handler handler);
  static std::unique_ptr<FakePeer> on_loopback(Handler handler);
  static std::unique_ptr<FakePeer> on_loopback_tls(const SelfSignedCertificate& identity, Handler handler);

  // Always the same reply.
  static Handler always(PeerReply reply);

  ~FakePeer();
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  unsigned short port() const noexcept { return port_; }

  // One entry per connection, in the order they were read: the whole request, or what was sent
  // before the connection ended without one (often nothing).
  std::vector<std::string> received() const;
  // The bodies of the connections that sent a request.
  std::vector<std::string> request_bodies() const;

  // Waits until `count` connections are recorded; false if that does not happen within a long
  // grace period, so a fault fails the test instead of hanging it.
  bool wait_for_connections(std::size_t count) const;

  // Used by the serving tasks.
  PeerReply handle(const std::string& raw_request);
  void record(std::string bytes);
  boost::asio::ssl::context* tls() const noexcept { return tls_.get(); }

 private:
  explicit FakePeer(Handler handler);
  void run();

  Handler handler_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  unsigned short port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> received_;
  std::thread thread_;
  // Last, so pending tasks are destroyed before the state they use.
  boost::asio::io_context io_;
};

}  // namespace kelo::test
