// The connection task on one end of a socket pair, with short limits: when it closes a silent
// connection and when it must not.

#include <sys/socket.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "kelo_indexer_ui/http_connection.hpp"
#include "support/raw_http.hpp"

namespace kelo::ui {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::UnixClient;

class ConnectionTimeout : public testing::Test {
 protected:
  static constexpr auto head_timeout = 300ms;

  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    asio::local::stream_protocol::socket server(io_);
    server.assign(asio::local::stream_protocol(), fds[0]);
    client_ = std::make_unique<UnixClient>(fds[1]);
    asio::co_spawn(io_, serve_http_connection(std::move(server), std::make_shared<const Router>(), {head_timeout}),
                   [](std::exception_ptr) {});
    runner_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    client_.reset();
    guard_.reset();
    io_.stop();
    runner_.join();
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_{io_.get_executor()};
  std::thread runner_;
  std::unique_ptr<UnixClient> client_;
};

TEST_F(ConnectionTimeout, ClosesASilentConnection) { EXPECT_TRUE(client_->closed_by_peer(5s)); }

TEST_F(ConnectionTimeout, ClosesAnUnfinishedHead) {
  client_->send("GET /health HTTP/1.1\r\nhost: x\r\n");
  EXPECT_TRUE(client_->closed_by_peer(5s));
}

TEST_F(ConnectionTimeout, ClosesAKeptAliveConnectionAfterItsLastAnswer) {
  client_->send("GET /health HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(client_->read_answer());
  EXPECT_TRUE(client_->closed_by_peer(5s));
}

TEST_F(ConnectionTimeout, EachRequestStartsTheWaitAfresh) {
  // Together the requests take far longer than one timeout; each comes well within it.
  for (int i = 0; i < 20; ++i) {
    client_->send("GET /health HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(client_->read_answer()) << "request " << i;
    std::this_thread::sleep_for(head_timeout / 10);
  }
}

TEST_F(ConnectionTimeout, DoesNotCutASlowBody) {
  client_->send("POST /health HTTP/1.1\r\ncontent-length: 4\r\n\r\nab");
  std::this_thread::sleep_for(head_timeout * 2);
  client_->send("cd");
  const auto answer = client_->read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 405);
}

}  // namespace
}  // namespace kelo::ui
