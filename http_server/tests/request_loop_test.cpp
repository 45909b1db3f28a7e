// The request loop on an in-memory stream, with a handler that echoes what it was handed: what the
// loop answers, in which order, what it hands on, and when it closes the connection. The bytes a
// client sends are all there at once, then the client's side ends, as in the fuzz target.

#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http_server/request_loop.hpp"

namespace kelo::http {
namespace {

namespace beast = boost::beast;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// What the handler was handed: the target, the x-probe field (or "-") and the body.
std::string seen(const Request& request) {
  // The dash keeps a missing field apart from an empty one. A POST to /b with the body hi and no
  // x-probe gives "/b - [hi]".
  const auto probe = request.head.find("x-probe");
  const std::string value = probe == request.head.end() ? "-" : std::string(probe->value());
  return std::string(request.head.target()) + " " + value + " [" + request.body + "]";
}

// Records each request it gets and answers with the request's target as the body, so a test can
// tell from the received bytes which request an answer belongs to and how long its body must be.
class EchoHandler final : public Handler {
 public:
  Response handle(Request& request) const override {
    // Requests the loop refuses by itself leave no entry here, which is how a case shows that the
    // handler was never reached.
    handed_.push_back(seen(request));
    Response response;
    response.add("content-type", "text/plain");
    // A string of its own, so the answer's body does not point into the request.
    response.body.inserted = std::string(request.head.target());
    return response;
  }
  std::vector<std::string>& handed() const { return handed_; }

 private:
  // Mutable because `handle` is const in the Handler interface and still has to record.
  mutable std::vector<std::string> handed_;
};

struct Exchange {
  std::vector<std::string> handed;
  std::string received;
  // True when the context ran out of work, false when the time limit in `run` cut it off.
  bool ended = false;
};

// Plays one whole connection and returns what came of it. The default body limit of 1024 bytes is
// what the case with a 2000-byte body exceeds.
Exchange run(const std::string& input, ConnectionLimits limits = {.max_body_bytes = 1024}) {
  boost::asio::io_context io;
  beast::test::stream server(io);
  beast::test::stream client(io);
  server.connect(client);
  server.append(input);
  // The server reads all the appended bytes first and only then sees the end of the stream, so a
  // loop waiting for a further request ends instead of hanging.
  server.close_remote();
  const EchoHandler handler;
  std::exception_ptr failure;
  // A failure of the loop is kept here and rethrown once the context has returned, so it fails the
  // test that called `run`.
  boost::asio::co_spawn(io, serve_stream(server, handler, limits), [&](std::exception_ptr e) { failure = e; });
  // Bounds a loop that never finishes: the test then reports `ended` as false instead of blocking.
  io.run_for(std::chrono::seconds(5));
  if (failure) std::rethrow_exception(failure);
  return {handler.handed(), client.str(), io.stopped()};
}

// The status lines of the answers, in order.
std::vector<std::string> statuses(const std::string& received) {
  std::vector<std::string> lines;
  // The prefix is nine characters long, so "HTTP/1.1 200 OK" yields "200". This relies on no
  // answer's body containing the prefix; bodies here are only echoed targets. Answers to HTTP/1.0
  // requests are found too, as their status line also says HTTP/1.1.
  for (auto at = received.find("HTTP/1.1 "); at != std::string::npos; at = received.find("HTTP/1.1 ", at + 1)) {
    lines.push_back(received.substr(at + 9, 3));
  }
  return lines;
}

// Used to reach the field limits exactly: host, transfer-encoding and 98 repeated lines make a
// head of 100 fields, while host and 100 repeated lines make the refused 101.
std::string lines(const std::string& line, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += line;
  return all;
}

struct LoopCase {
  std::string what;
  std::string input;
  std::vector<std::string> handed;    // what the handler saw, in order
  std::vector<std::string> statuses;  // the status of each answer sent, 100 Continue included
  // Not checked when no answer was sent. It is also false where the connection ends merely because
  // the input did.
  bool closes;                        // the last answer says connection: close
};

// A target of /never marks a request that follows a point where the loop must stop reading; it may
// show up neither in `handed` nor as a further status. Where a refusal comes after a good request,
// the earlier answer must still be sent, as in 200 then 400. An excessive trailer is the one case
// with neither an answer nor a handler call: the handler gets a request only once its body and
// trailer have been read.
const LoopCase loop_cases[] = {
    {"one request", "GET /a HTTP/1.1\r\nhost: x\r\nx-probe: 1\r\n\r\n", {"/a 1 []"}, {"200"}, false},
    {"pipelined, answered in order",
     "GET /a HTTP/1.1\r\nhost: x\r\n\r\nPOST /b HTTP/1.1\r\nhost: x\r\ncontent-length: 2\r\n\r\nhiGET /c "
     "HTTP/1.1\r\nhost: x\r\n\r\n",
     {"/a - []", "/b - [hi]", "/c - []"},
     {"200", "200", "200"},
     false},
    {"empty lines before each request line",
     "\r\n\r\nGET /a HTTP/1.1\r\nhost: x\r\n\r\n\r\nGET /b HTTP/1.1\r\nhost: x\r\n\r\n",
     {"/a - []", "/b - []"},
     {"200", "200"},
     false},
    {"connection: close ends after the answer",
     "GET /a HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\nGET /never HTTP/1.1\r\nhost: x\r\n\r\n",
     {"/a - []"},
     {"200"},
     true},
    {"HTTP/1.0 without keep-alive ends after the answer",
     "GET /a HTTP/1.0\r\n\r\nGET /never HTTP/1.0\r\n\r\n",
     {"/a - []"},
     {"200"},
     true},
    {"absolute form routed by its path",
     "GET http://host:1/a?q HTTP/1.1\r\nhost: x\r\n\r\n",
     {"/a?q - []"},
     {"200"},
     false},
    {"absolute form without a host", "GET http:///a HTTP/1.1\r\nhost: x\r\n\r\n", {}, {"400"}, true},
    {"expect: 100-continue answered first",
     "POST /a HTTP/1.1\r\nhost: x\r\nexpect: 100-Continue\r\ncontent-length: 2\r\n\r\nhi",
     {"/a - [hi]"},
     {"100", "200"},
     false},
    {"chunked body, trailer fields dropped",
     "POST /a HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n2\r\nhi\r\n1\r\n!\r\n0\r\nx-probe: "
     "trailer\r\n\r\n",
     {"/a - [hi!]"},
     {"200"},
     false},
    {"a head field kept beside a trailer of the same name",
     "POST /a HTTP/1.1\r\nhost: x\r\nx-probe: head\r\ntransfer-encoding: chunked\r\n\r\n0\r\nx-probe: trailer\r\n\r\n",
     {"/a head []"},
     {"200"},
     false},
    {"a head of 100 fields and a trailer of 100 more, each within its bound",
     "POST /a HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n" + lines("x-h: 1\r\n", 98) +
         "\r\n2\r\nhi\r\n0\r\n" + lines("x-t: 1\r\n", 100) + "\r\n",
     {"/a - [hi]"},
     {"200"},
     false},
    {"a head of 101 fields refused",
     "GET /a HTTP/1.1\r\nhost: x\r\n" + lines("x-h: 1\r\n", 100) + "\r\n",
     {},
     {"431"},
     true},
    {"a trailer of 101 fields ends the connection without an answer",
     "POST /a HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n0\r\n" + lines("x-t: 1\r\n", 101) +
         "\r\nGET /never HTTP/1.1\r\nhost: x\r\n\r\n",
     {},
     {},
     false},
    {"folded field refused, the next request never read",
     "GET /a HTTP/1.1\r\nhost: x\r\nx-probe: a\r\n b\r\n\r\nGET /never HTTP/1.1\r\nhost: x\r\n\r\n",
     {},
     {"400"},
     true},
    {"content-length with transfer-encoding refused",
     "POST /a HTTP/1.1\r\nhost: x\r\ncontent-length: 3\r\ntransfer-encoding: chunked\r\n\r\n0\r\n\r\n",
     {},
     {"400"},
     true},
    {"a coding before chunked not implemented",
     "POST /a HTTP/1.1\r\nhost: x\r\ntransfer-encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
     {},
     {"501"},
     true},
    {"body over the limit",
     "POST /a HTTP/1.1\r\nhost: x\r\ncontent-length: 2000\r\n\r\n" + std::string(2000, 'b'),
     {},
     {"413"},
     true},
    {"head over the limit",
     "GET /a HTTP/1.1\r\nhost: x\r\nx-probe: " + std::string(33 * 1024, 'a') + "\r\n\r\n",
     {},
     {"431"},
     true},
    {"malformed chunk after a good request",
     "GET /a HTTP/1.1\r\nhost: x\r\n\r\nPOST /b HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\nzz\r\n",
     {"/a - []"},
     {"200", "400"},
     true},
    {"a head cut short by the end of input", "GET /a HTTP/1.1\r\nhost: x\r\n", {}, {"400"}, true},
};

class RequestLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(RequestLoop, AnswersInOrderAndClosesWhenItMust) {
  const LoopCase& c = GetParam();
  const Exchange exchange = run(c.input);
  EXPECT_TRUE(exchange.ended) << "the loop did not end by itself";
  EXPECT_THAT(exchange.handed, ElementsAreArray(c.handed));
  EXPECT_THAT(statuses(exchange.received), ElementsAreArray(c.statuses)) << exchange.received;
  // Only the last answer is examined, so a close announced too early, on an earlier answer, cannot
  // satisfy the check.
  const auto last_head = exchange.received.rfind("HTTP/1.1 ");
  if (last_head != std::string::npos) {
    const std::string last = exchange.received.substr(last_head);
    EXPECT_EQ(last.find("connection: close\r\n") != std::string::npos, c.closes) << last;
  }
}

// GoogleTest accepts no blanks or punctuation in test names, so only letters and digits of `what`
// are kept. Two cases must therefore differ in more than punctuation, or their names would
// collide.
INSTANTIATE_TEST_SUITE_P(Cases, RequestLoop, ::testing::ValuesIn(loop_cases), [](const auto& info) {
  std::string name;
  for (const char c : info.param.what) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  return name;
});

TEST(RequestLoopFraming, SendsEachBodyWithItsLengthAndTheHeadOfAHeadRequestAlone) {
  // The echoed bodies would be 4, 7 and 2 bytes long, so each content-length points to one
  // request.
  const Exchange exchange = run(
      "GET /abc HTTP/1.1\r\nhost: x\r\n\r\nHEAD /abcdef HTTP/1.1\r\nhost: x\r\n\r\nGET /z HTTP/1.1\r\nhost: x\r\n\r\n");
  const std::string& r = exchange.received;
  // The HEAD answer's length is that of the body it leaves out, and the next head follows at once.
  EXPECT_THAT(r, HasSubstr("content-length: 4\r\n"));
  EXPECT_THAT(r, HasSubstr("content-length: 7\r\n"));
  // The second status line follows the four body bytes directly, with nothing between them, as a
  // client counting by content-length expects.
  EXPECT_THAT(r, HasSubstr("\r\n\r\n/abcHTTP/1.1 200 OK\r\n"));
  // The target of the HEAD request could reach the client only as a body, so its absence shows
  // that none was sent.
  EXPECT_THAT(r, Not(HasSubstr("/abcdef")));
  EXPECT_THAT(r, HasSubstr("\r\n\r\n/z"));
}

TEST(RequestLoopFraming, AnHttp10KeepAliveAnswerSaysSo) {
  // HTTP/1.0 closes by default. The first request asks to keep the connection, so the second must
  // still be served; the second does not ask, so the loop ends after it.
  const Exchange exchange = run("GET /a HTTP/1.0\r\nconnection: keep-alive\r\n\r\nGET /b HTTP/1.0\r\n\r\n");
  EXPECT_THAT(exchange.handed, ElementsAreArray({"/a - []", "/b - []"}));
  EXPECT_THAT(exchange.received, HasSubstr("connection: keep-alive\r\n"));
}

}  // namespace
}  // namespace kelo::http
