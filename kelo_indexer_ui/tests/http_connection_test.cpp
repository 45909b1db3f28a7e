// The connection task on one end of a socket pair, with short limits: when it closes a silent
// connection and when it must not.

#include <sys/socket.h>

#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "http_server/connection.hpp"
#include "kelo_indexer_ui/request_context.hpp"
#include "kelo_indexer_ui/router.hpp"
#include "test_support/raw_http.hpp"

namespace kelo::ui {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::UnixClient;

// One connection served on one end of a socket pair, the test's client on the other.
class ServedConnection {
 public:
  // The descriptors split here: fds[0] becomes the served end, fds[1] the client's. Everything on
  // io_ is set up before the runner thread exists, so no lock is needed.
  ServedConnection(std::shared_ptr<const http::Handler> handler, http::ConnectionLimits limits) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    asio::local::stream_protocol::socket server(io_);
    server.assign(asio::local::stream_protocol(), fds[0]);
    client_ = std::make_unique<UnixClient>(fds[1]);
    // This only queues the task; it first runs once runner_ calls run(). The completion handler
    // receives whatever the task throws, so an escaped exception fails the test by name.
    asio::co_spawn(io_, http::serve_connection(std::move(server), std::move(handler), limits),
                   [](std::exception_ptr escaped) {
                     if (escaped) ADD_FAILURE() << "an exception escaped the connection task";
                   });
    runner_ = std::thread([this] { io_.run(); });
  }

  // stop() makes run() return even if the task is still waiting on its socket or a timer. The join
  // has to come before the members go: the thread uses io_, and destroying a joinable std::thread
  // terminates the process.
  ~ServedConnection() {
    client_.reset();
    guard_.reset();
    io_.stop();
    runner_.join();
  }

  UnixClient& client() { return *client_; }

 private:
  // Declared first, so it exists before guard_ takes its executor and is destroyed after the other
  // members.
  asio::io_context io_;
  // Keeps run() from returning when no work is pending, for instance after the connection task has
  // ended.
  asio::executor_work_guard<asio::io_context::executor_type> guard_{io_.get_executor()};
  std::thread runner_;
  std::unique_ptr<UnixClient> client_;
};

class ConnectionTest : public testing::Test {
 protected:
  void serve(std::shared_ptr<const http::Handler> handler, http::ConnectionLimits limits) {
    connection_ = std::make_unique<ServedConnection>(std::move(handler), limits);
    client_ = &connection_->client();
  }

  std::unique_ptr<ServedConnection> connection_;
  // Borrowed from connection_: null until serve() runs, and valid only as long as that connection
  // lives.
  UnixClient* client_ = nullptr;
};

class ConnectionTimeout : public ConnectionTest {
 protected:
  static constexpr auto head_timeout = 300ms;
  // Only the first limit is shortened; the braces leave the others at their defaults.
  void SetUp() override { serve(std::make_shared<const Router>(), {head_timeout}); }
};

TEST_F(ConnectionTimeout, ClosesASilentConnection) { EXPECT_TRUE(client_->closed_by_peer(5s)); }

TEST_F(ConnectionTimeout, ClosesAnUnfinishedHead) {
  // The blank line that ends a head is missing, so bytes have arrived but no request is complete.
  client_->send("GET /health HTTP/1.1\r\nhost: x\r\n");
  EXPECT_TRUE(client_->closed_by_peer(5s));
}

TEST_F(ConnectionTimeout, ClosesAKeptAliveConnectionAfterItsLastAnswer) {
  client_->send("GET /health HTTP/1.1\r\nhost: x\r\n\r\n");
  ASSERT_TRUE(client_->read_answer());
  EXPECT_TRUE(client_->closed_by_peer(5s));
}

TEST_F(ConnectionTimeout, EachRequestStartsTheWaitAfresh) {
  // Together the requests take far longer than one timeout; each comes well within it.
  for (int i = 0; i < 20; ++i) {
    client_->send("GET /health HTTP/1.1\r\nhost: x\r\n\r\n");
    ASSERT_TRUE(client_->read_answer()) << "request " << i;
    // 20 pauses of 30 ms make 600 ms, twice the 300 ms limit. A wait counted from the opening of
    // the connection would run out about halfway through the loop.
    std::this_thread::sleep_for(head_timeout / 10);
  }
}

TEST_F(ConnectionTimeout, DoesNotCutASlowBody) {
  // The head is complete and two of the four body bytes are sent, so the 600 ms pause falls inside
  // the body, where the head's limit must no longer apply.
  client_->send("POST /health HTTP/1.1\r\nhost: x\r\ncontent-length: 4\r\n\r\nab");
  std::this_thread::sleep_for(head_timeout * 2);
  client_->send("cd");
  const auto answer = client_->read_answer();
  ASSERT_TRUE(answer);
  // The status matters less than its arrival: an answer shows the connection outlived the pause.
  EXPECT_EQ(answer->status, 405);
}

// Answers with the body it was given.
class EchoHandler final : public http::Handler {
 public:
  http::Response handle(http::Request& request) const override {
    http::Response response;
    response.body.inserted = request.body;
    return response;
  }
};

// The last value is the body limit in bytes, small enough to exceed with a short literal.
constexpr http::ConnectionLimits limits{http::request_head_timeout, http::max_request_head_bytes, 16};

class ConnectionBody : public ConnectionTest {
 protected:
  void SetUp() override { serve(std::make_shared<const EchoHandler>(), limits); }
};

TEST_F(ConnectionBody, HandsTheBodyToTheHandler) {
  client_->send("POST / HTTP/1.1\r\nhost: x\r\ncontent-length: 5\r\n\r\nhello");
  EXPECT_EQ(client_->read_answer()->body, "hello");
  // Chunk sizes are hexadecimal and the zero chunk ends the body: 3 + 4 gives the seven bytes
  // expected. Sharing the connection also shows that the previous body was consumed exactly.
  client_->send("POST / HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n");
  EXPECT_EQ(client_->read_answer()->body, "abcdefg");
  // With neither a length nor chunked coding the body is empty, and nothing of the previous one
  // may remain.
  client_->send("GET / HTTP/1.1\r\nhost: x\r\n\r\n");
  EXPECT_EQ(client_->read_answer()->body, "");
}

TEST_F(ConnectionBody, RefusesABodyOverTheLimit) {
  // The first request declares 17 bytes in its head. The second declares no total: its chunk "10"
  // is hexadecimal for 16, just at the limit, and the one-byte chunk after it goes over.
  for (const std::string& request : {"POST / HTTP/1.1\r\nhost: x\r\ncontent-length: 17\r\n\r\n" + std::string(17, 'x'),
                                     "POST / HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n10\r\n" +
                                         std::string(16, 'x') + "\r\n1\r\nx\r\n0\r\n\r\n"}) {
    // A refusal closes the connection, so each case needs its own.
    ServedConnection connection(std::make_shared<const EchoHandler>(), limits);
    connection.client().send(request);
    const auto answer = connection.client().read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status_line, "HTTP/1.1 413 Payload Too Large");
    EXPECT_TRUE(connection.client().closed_by_peer(5s));
  }
}

// Answers with the request context the layer finds, as "prefix|context|claims".
class ContextEcho final : public http::Handler {
 public:
  http::Response handle(http::Request& request) const override {
    return base_path_middleware(request.head, request, [](http::Request& inner) {
      const auto& claims = inner.extensions.get<KeloClaims>()->values;
      std::string said = inner.extensions.get<BasePath>()->value + "|" +
                         std::to_string(inner.extensions.get<KeloContext>()->value) + "|";
      // Absent claims read "none", while a present but empty list would add nothing after the last
      // bar.
      if (claims) {
        for (const std::string& claim : *claims) said += claim + ",";
      } else {
        said += "none";
      }
      http::Response response;
      response.body.inserted = said;
      return response;
    });
  }
};

TEST(ConnectionContext, ComesFromTheHeadNeverFromATrailer) {
  ServedConnection connection(std::make_shared<const ContextEcho>(), {});
  // Sent after the zero chunk; its closing blank line ends the whole request.
  const std::string trailer = "x-forwarded-prefix: /t\r\nx-kelo-context: 7\r\nx-kelo-claims: admin\r\n\r\n";
  struct Case {
    std::string head_fields;
    std::string said;
  };
  // If the trailer counted, the first case would show its values instead of the defaults. The
  // second also pins the parsing: "/p/" loses its final slash, and "read, write" is split and
  // trimmed into "read,write,".
  const Case cases[] = {
      {"", "|0|none"},
      {"x-forwarded-prefix: /p/\r\nx-kelo-context: 42\r\nx-kelo-claims: read, write\r\n", "/p|42|read,write,"},
  };
  for (const auto& c : cases) {
    connection.client().send("POST / HTTP/1.1\r\nhost: x\r\n" + c.head_fields + "transfer-encoding: chunked\r\n\r\n" +
                             "3\r\nabc\r\n0\r\n" + trailer);
    const auto answer = connection.client().read_answer();
    ASSERT_TRUE(answer) << c.said;
    EXPECT_EQ(answer->body, c.said);
  }
}

}  // namespace
}  // namespace kelo::ui
