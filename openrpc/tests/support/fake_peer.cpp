#include "support/fake_peer.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "asio_impl/use_tuple.hpp"

namespace kelo::test {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using local_stream = asio::local::stream_protocol;

void report_exception(std::exception_ptr failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    ADD_FAILURE() << "fake peer task failed: " << error.what();
  }
}

std::size_t content_length(std::string head) {
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::size_t at = head.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return std::stoul(head.substr(at + 17));
}

template <class Stream>
asio::awaitable<void> serve(Stream stream, FakePeer* peer) {
  std::string data;
  auto [head_error, head] = co_await asio::async_read_until(stream, asio::dynamic_buffer(data), "\r\n\r\n", use_tuple);
  if (head_error) {
    peer->record(std::move(data));
    co_return;
  }
  const std::size_t total = head + content_length(data.substr(0, head));
  if (data.size() < total) {
    auto [body_error, read] = co_await asio::async_read(stream, asio::dynamic_buffer(data),
                                                        asio::transfer_exactly(total - data.size()), use_tuple);
    if (body_error) {
      peer->record(std::move(data));
      co_return;
    }
  }
  const std::string request = data.substr(0, total);
  peer->record(request);

  const PeerReply reply = peer->handle(request);
  boost::system::error_code ignored;
  switch (reply.action) {
    case PeerReply::Action::Answer:
      co_await asio::async_write(stream, asio::buffer(reply.bytes), use_tuple);
      stream.lowest_layer().shutdown(asio::socket_base::shutdown_both, ignored);
      break;
    case PeerReply::Action::Close: break;
    case PeerReply::Action::Flood: {
      auto [error, written] = co_await asio::async_write(stream, asio::buffer(reply.bytes), use_tuple);
      for (std::size_t total = written; !error && total < PeerReply::flood_bytes; total += written) {
        std::tie(error, written) = co_await asio::async_write(stream, asio::buffer(reply.repeat), use_tuple);
      }
      break;
    }
    case PeerReply::Action::Hang: {
      // Holds the connection open until the peer goes away.
      asio::steady_timer forever(stream.get_executor(), std::chrono::hours(1));
      co_await forever.async_wait(use_tuple);
      break;
    }
  }
  stream.lowest_layer().close(ignored);
}

asio::awaitable<void> serve_tls(tcp::socket socket, FakePeer* peer) {
  ssl::stream<tcp::socket> stream(std::move(socket), *peer->tls());
  auto [error] = co_await stream.async_handshake(ssl::stream_base::server, use_tuple);
  if (error) {
    peer->record({});
    co_return;
  }
  co_await serve(std::move(stream), peer);
}

template <class Acceptor>
asio::awaitable<void> accept_loop(Acceptor acceptor, FakePeer* peer) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(use_tuple);
    if (error) co_return;
    if (peer->tls() != nullptr) {
      if constexpr (std::is_same_v<Acceptor, tcp::acceptor>) {
        asio::co_spawn(acceptor.get_executor(), serve_tls(std::move(socket), peer), report_exception);
      }
    } else {
      asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), peer), report_exception);
    }
  }
}

}  // namespace

std::string http_answer(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

PeerReply ok_reply(const std::string& body) { return PeerReply::answer(http_answer("200 OK", body)); }

std::string request_body(const std::string& raw_request) {
  const std::size_t at = raw_request.find("\r\n\r\n");
  return at == std::string::npos ? std::string{} : raw_request.substr(at + 4);
}

FakePeer::FakePeer(Handler handler) : handler_(std::move(handler)) {}

std::unique_ptr<FakePeer> FakePeer::on_unix_socket(const std::string& path, Handler handler) {
  std::unique_ptr<FakePeer> peer(new FakePeer(std::move(handler)));
  local_stream::acceptor acceptor(peer->io_, local_stream::endpoint(path));
  asio::co_spawn(peer->io_, accept_loop(std::move(acceptor), peer.get()), report_exception);
  peer->run();
  return peer;
}

std::unique_ptr<FakePeer> FakePeer::on_loopback(Handler handler) {
  std::unique_ptr<FakePeer> peer(new FakePeer(std::move(handler)));
  tcp::acceptor acceptor(peer->io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  peer->port_ = acceptor.local_endpoint().port();
  asio::co_spawn(peer->io_, accept_loop(std::move(acceptor), peer.get()), report_exception);
  peer->run();
  return peer;
}

std::unique_ptr<FakePeer> FakePeer::on_loopback_tls(const SelfSignedCertificate& identity, Handler handler) {
  std::unique_ptr<FakePeer> peer(new FakePeer(std::move(handler)));
  peer->tls_ = std::make_shared<ssl::context>(ssl::context::tls_server);
  peer->tls_->use_certificate_chain(asio::buffer(identity.certificate_pem));
  peer->tls_->use_private_key(asio::buffer(identity.private_key_pem), ssl::context::pem);
  tcp::acceptor acceptor(peer->io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  peer->port_ = acceptor.local_endpoint().port();
  asio::co_spawn(peer->io_, accept_loop(std::move(acceptor), peer.get()), report_exception);
  peer->run();
  return peer;
}

FakePeer::Handler FakePeer::always(PeerReply reply) {
  return [reply](const std::string&) { return reply; };
}

void FakePeer::run() {
  thread_ = std::thread([this] { io_.run(); });
}

FakePeer::~FakePeer() {
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

PeerReply FakePeer::handle(const std::string& raw_request) { return handler_(raw_request); }

void FakePeer::record(std::string bytes) {
  {
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(bytes));
  }
  changed_.notify_all();
}

std::vector<std::string> FakePeer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::string> FakePeer::request_bodies() const {
  std::vector<std::string> bodies;
  for (const std::string& raw : received()) {
    if (!raw.empty()) bodies.push_back(request_body(raw));
  }
  return bodies;
}

bool FakePeer::wait_for_connections(std::size_t count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return received_.size() >= count; });
}

}  // namespace kelo::test
