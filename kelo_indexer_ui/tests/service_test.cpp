// The real binary on a real socket: documents, connection handling, start-up, signals, exit
// statuses and the command line.

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/running_service.hpp"
#include "test_support/raw_http.hpp"
#include "test_support/service_process.hpp"
#include "test_support/socket_files.hpp"

namespace kelo::test {
namespace {

using testing::HasSubstr;
using testing::StartsWith;
namespace fs = std::filesystem;

// Two adjacent raw literals that the compiler joins into one line of JSON with no space at the
// seam. The tests compare it whole and take the expected content-length from its size, so a
// changed space or field order counts as a change of the document.
constexpr std::string_view discovery =
    R"({"protocol":"ui","name":"kelo_indexer","title":"Kelo Indexer Admin UI","version":"0.1.3",)"
    R"("description":"Admin dashboard for Kelo Indexer","socket":"ui"})";
// One field value with three names, compared as a whole string: the order and the comma-space
// separators matter, and three separate vary fields would not match.
constexpr std::string_view vary = "origin, access-control-request-method, access-control-request-headers";

using Service = RunningService;

// Called on answers of different kinds, namely documents, refused methods and preflights, because
// the two headers must be there whatever the status.
void expect_cross_origin(const HttpAnswer& answer) {
  EXPECT_EQ(answer.header("access-control-allow-origin"), "*");
  EXPECT_EQ(answer.header("vary"), vary);
}

// The length is checked apart from the body, so a header that disagrees with the bytes sent shows
// up by itself.
TEST_F(Service, AnswersBothDocumentsByteForByte) {
  // The first pair is spelled out because the type of the list is deduced from it; the second, a
  // bare brace list, is then converted to that type.
  for (const auto& [target, document] :
       {std::pair{"/health", expected_health}, {"/.well-known/keloservice.json", discovery}}) {
    const auto answer = get(target);
    ASSERT_TRUE(answer) << target;
    EXPECT_EQ(answer->status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(answer->header("content-type"), "application/json");
    EXPECT_EQ(answer->header("content-length"), std::to_string(document.size()));
    EXPECT_EQ(answer->body, document);
    // No origin header was sent, and the cross-origin headers are there all the same.
    expect_cross_origin(*answer);
    const auto date = answer->header("date");
    ASSERT_TRUE(date);
    // The match covers the whole value but tests its form only: two-digit day, four-digit year,
    // and GMT as the zone. A wrong clock would still pass.
    EXPECT_TRUE(std::regex_match(*date, std::regex(R"([A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT)")))
        << *date;
  }
}

// All six requests share one connection, so an answer with a wrong length or a stray byte would
// spoil the ones after it.
TEST_F(Service, KeepsAConnectionForManyRequests) {
  UnixClient client(socket_);
  // One at a time, then three sent at once: each gets its own answer, in order.
  for (int i = 0; i < 3; ++i) {
    client.send("GET /health HTTP/1.1\r\nhost: x\r\n\r\n");
    const auto answer = client.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, expected_health);
    // HTTP/1.1 keeps a connection open by default, so the service sends no connection header
    // unless there is something to say.
    EXPECT_EQ(answer->header("connection"), std::nullopt);
  }
  // The three requests go out in one write, before any answer is read. The service has to keep
  // what it has read beyond the first request and work through it in order.
  client.send(
      "GET /.well-known/keloservice.json HTTP/1.1\r\nhost: x\r\n\r\n"
      "HEAD /health HTTP/1.1\r\nhost: x\r\n\r\n"
      "GET /health HTTP/1.1\r\nhost: x\r\n\r\n");
  EXPECT_EQ(client.read_answer()->body, discovery);
  // The argument tells the client that this answer belongs to a HEAD. Without it the client would
  // take the announced length at its word and swallow the next answer as a body.
  const auto head = client.read_answer(true);
  ASSERT_TRUE(head);
  // The length of the health document: a HEAD announces the size that a GET would send.
  EXPECT_EQ(head->header("content-length"), "61");
  // HEAD sent no body: the next answer starts right after its head.
  EXPECT_EQ(client.read_answer()->body, expected_health);
}

// HTTP/1.0 has the opposite default to HTTP/1.1. A plain request ends the connection, and one that
// asks for keep-alive holds it open and has that confirmed in the answer.
TEST_F(Service, UnderstandsHttp10) {
  {
    UnixClient client(socket_);
    client.send("GET /health HTTP/1.0\r\n\r\n");
    const auto answer = client.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, expected_health);
    EXPECT_TRUE(client.closed_by_peer());
  }
  // The wish to keep the connection counts for one request at a time. The first request here asks
  // for it and a second is served; the second does not ask, so the service closes after it.
  UnixClient client(socket_);
  client.send("GET /health HTTP/1.0\r\nconnection: keep-alive\r\n\r\n");
  const auto answer = client.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->header("connection"), "keep-alive");
  client.send("GET /.well-known/keloservice.json HTTP/1.0\r\n\r\n");
  EXPECT_EQ(client.read_answer()->body, discovery);
  EXPECT_TRUE(client.closed_by_peer());
}

TEST_F(Service, ClosesWhenTheClientAsks) {
  UnixClient client(socket_);
  client.send("GET /health HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n");
  const auto answer = client.read_answer();
  ASSERT_TRUE(answer);
  // The answer announces the close as well as doing it, so the client knows not to send more on
  // this connection.
  EXPECT_EQ(answer->header("connection"), "close");
  EXPECT_TRUE(client.closed_by_peer());
}

// Both documents are for GET and HEAD. A known path with another method gets 405 and the list of
// allowed methods, not the 404 of an unknown path.
TEST_F(Service, RefusesOtherMethodsOnTheRoutes) {
  UnixClient client(socket_);
  // The five bytes of the body matter to the second half of the test. Left unread, they would
  // stand in front of the next request and turn its first line into "helloDELETE ...".
  client.send("POST /health HTTP/1.1\r\nhost: x\r\ncontent-length: 5\r\n\r\nhello");
  auto answer = client.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status_line, "HTTP/1.1 405 Method Not Allowed");
  EXPECT_EQ(answer->header("allow"), "GET,HEAD");
  EXPECT_EQ(answer->header("content-length"), "0");
  EXPECT_EQ(answer->body, "");
  expect_cross_origin(*answer);
  // The body was consumed: the connection is still in step.
  client.send("DELETE /.well-known/keloservice.json HTTP/1.1\r\nhost: x\r\n\r\n");
  answer = client.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 405);
}

TEST_F(Service, AnswersPreflights) {
  // A template in which "{}" marks the target. For "/health" the mark is found at offset 8, right
  // after "OPTIONS ", and its two characters give way to the seven of the path.
  const std::string preflight =
      "OPTIONS {} HTTP/1.1\r\nhost: x\r\norigin: https://console.example\r\naccess-control-request-method: "
      "POST\r\n\r\n";
  // Two targets are routes of their own and two are not. The cross-origin part of the answer has
  // to be the same for all four.
  for (const std::string target : {"/health", "/.well-known/keloservice.json", "/", "/rpc"}) {
    auto request = preflight;
    request.replace(request.find("{}"), 2, target);
    const auto answer = round_trip(socket_, request);
    ASSERT_TRUE(answer) << target;
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "");
    EXPECT_EQ(answer->header("content-length"), "0");
    expect_cross_origin(*answer);
    // These lists are fixed and do not follow the path: POST is named here even for the documents,
    // which answer a real POST with 405.
    EXPECT_EQ(answer->header("access-control-allow-methods"), "GET,POST,OPTIONS");
    EXPECT_EQ(answer->header("access-control-allow-headers"), "content-type,accept");
    // The absence matters as much as the values: browsers refuse credentials together with an
    // allowed origin of "*", and without a max-age they fall back on their own default for caching
    // the preflight.
    EXPECT_EQ(answer->count("access-control-allow-credentials"), 0u);
    EXPECT_EQ(answer->count("access-control-max-age"), 0u);
    const bool route = target != "/" && target != "/rpc";
    // The allow header comes from the route, so it is expected for the two documents and must be
    // missing elsewhere. The optional type is written out because the two branches of the
    // conditional need a common type.
    EXPECT_EQ(answer->header("allow"), route ? std::optional<std::string>("GET,HEAD") : std::nullopt) << target;
    EXPECT_EQ(answer->count("content-type"), 0u) << target;  // the page was not served
  }
}

// Three ways to frame a body, one after the other on one connection: by length, in chunks, and
// held back until the service says to go on. A miscounted byte in one would break the next.
TEST_F(Service, DiscardsLargeBodiesAndStaysInStep) {
  UnixClient client(socket_);
  const std::string chunk(1 << 20, 'x');
  // 16 times 1048576 makes a content-length of 16777216. The number must match what the loop
  // sends, or the service would wait for more or read body bytes as a request.
  client.send("POST / HTTP/1.1\r\nhost: x\r\ncontent-length: " + std::to_string(16 * chunk.size()) + "\r\n\r\n");
  // No answer is read until the whole body is sent. It is far larger than a socket's usual
  // buffers, so a service that stopped reading would leave this loop blocked.
  for (int i = 0; i < 16; ++i) client.send(chunk);
  auto answer = client.read_answer();
  ASSERT_TRUE(answer);
  // A POST to "/" gets the page, unlike the documents, which refuse it.
  EXPECT_EQ(answer->status, 200);
  // One chunk of five bytes, then the zero chunk and the empty line that end the body. Both
  // endings have to be consumed along with the data before the next request can be read.
  client.send("POST /health HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
  answer = client.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 405);
  // The body is held back on purpose: the interim answer has to come while the service has seen
  // the head alone. The final status follows after the three bytes, so this request yields two
  // answers.
  client.send("POST /health HTTP/1.1\r\nhost: x\r\nexpect: 100-continue\r\ncontent-length: 3\r\n\r\n");
  answer = client.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status_line, "HTTP/1.1 100 Continue");
  client.send("abc");
  answer = client.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 405);
}

// Forms of request the HTTP/1.1 standards ask a server to accept: each gets its answer, and the
// connection goes on (or ends, where the request says so).
TEST_F(Service, AcceptsWhatTheStandardsAskAServerToAccept) {
  // One write and at most one answer. An empty status line means that nothing is read after the
  // write, as when half of a line end is sent; an empty send reads an answer that an earlier write
  // already asked for.
  struct Step {
    std::string send;
    std::string status_line;
    std::string_view body = {};  // when not empty: the body expected
  };
  struct Case {
    std::string what;
    std::vector<Step> steps;
    // When true, one more request must succeed on the same connection after the steps; when false,
    // the service must have closed it.
    bool stays_open = true;
  };
  const std::string ok = "HTTP/1.1 200 OK";
  const std::string go_on = "HTTP/1.1 100 Continue";
  const std::string not_allowed = "HTTP/1.1 405 Method Not Allowed";
  // Stops after "expect: " so that a case can add its own spelling of the value and the empty line
  // that ends the head. The announced three bytes are the "abc" of the following step.
  const std::string expect_post = "POST /health HTTP/1.1\r\nhost: x\r\ncontent-length: 3\r\nexpect: ";
  // The case with no path sends a HEAD and a GET together but has one step, so the GET's answer is
  // the one read by the stay-open check below. In "sent apart" the first CR and its LF arrive in
  // different writes; joined, they make three empty lines before the request.
  const Case cases[] = {
      // A target in absolute form is routed by its path; the host named in it plays no part.
      {"absolute form", {{"GET http://ui.example/health HTTP/1.1\r\nhost: other\r\n\r\n", ok, expected_health}}},
      {"absolute form, scheme in capitals, a query",
       {{"GET HTTP://UI.EXAMPLE:80/health?verbose=1 HTTP/1.1\r\nhost: x\r\n\r\n", ok, expected_health}}},
      {"absolute form with https",
       {{"GET https://ui.example/.well-known/keloservice.json HTTP/1.1\r\nhost: x\r\n\r\n", ok, discovery}}},
      {"absolute form with no path",
       {{"HEAD http://ui.example HTTP/1.1\r\nhost: x\r\n\r\nGET /health HTTP/1.1\r\nhost: x\r\n\r\n", ok}}},
      {"absolute form, a path that is no route",
       {{"GET http://ui.example/health/ HTTP/1.1\r\nhost: x\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"}}},
      // Empty lines before a request line, also between two pipelined requests.
      {"an empty line first", {{"\r\nGET /health HTTP/1.1\r\nhost: x\r\n\r\n", ok, expected_health}}},
      {"empty lines first, sent apart",
       {{"\r", ""}, {"\n\r\n\r\nGET /health HTTP/1.1\r\nhost: x\r\n\r\n", ok, expected_health}}},
      {"an empty line between two requests",
       {{"GET /health HTTP/1.1\r\nhost: x\r\n\r\n\r\nGET /.well-known/keloservice.json HTTP/1.1\r\nhost: x\r\n\r\n", ok,
         expected_health},
        {"", ok, discovery}}},
      // The expectation is matched without regard to case, and HTTP/1.0 knows no interim answer.
      {"100-continue", {{expect_post + "100-continue\r\n\r\n", go_on}, {"abc", not_allowed}}},
      {"100-Continue in capitals", {{expect_post + "100-CONTINUE\r\n\r\n", go_on}, {"abc", not_allowed}}},
      {"100-continue in HTTP/1.0",
       {{"POST /health HTTP/1.0\r\ncontent-length: 3\r\nexpect: 100-continue\r\n\r\nabc", not_allowed}},
       false},
  };
  // A fresh connection for each case keeps a failure in one from leaving bytes behind for the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UnixClient client(socket_);
    for (const auto& step : c.steps) {
      client.send(step.send);
      // No answer is due yet, and waiting for one would block: the request is still incomplete.
      if (step.status_line.empty()) continue;
      // An answer to a HEAD has a length but no body, so the reader has to be told which kind of
      // request it was.
      const auto answer = client.read_answer(step.send.starts_with("HEAD"));
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status_line, step.status_line);
      if (!step.body.empty()) {
        EXPECT_EQ(answer->body, step.body);
      }
    }
    // The further request shows that the service consumed exactly the bytes of the case: a
    // left-over byte would make it a bad request.
    if (c.stays_open) {
      client.send("GET /health HTTP/1.1\r\nhost: x\r\n\r\n");
      const auto next = client.read_answer();
      ASSERT_TRUE(next);
      EXPECT_EQ(next->body, expected_health);
    } else {
      EXPECT_TRUE(client.closed_by_peer());
    }
  }
}

// After a head or body it cannot parse, the service does not know where the next request starts.
// It therefore answers once, says "connection: close" and ends the connection, without harm to
// others.
TEST_F(Service, RefusesBadRequestsAndServesTheNextConnection) {
  struct Case {
    std::string request;
    std::string status_line;
  };
  // The two long ones carry 40 * 1024 = 40960 bytes in a header value and in the target, and both
  // get 431. The two lengths contradict each other, and "zz" is no hexadecimal chunk size; that
  // last one gets 400 in place of the page, so the body is parsed before the answer goes out.
  const Case cases[] = {
      {"GET /health HTTP/1.1\r\nhost: x\r\nx-big: " + std::string(40 * 1024, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"GET " + std::string(40 * 1024, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
      {"NOT HTTP AT ALL\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /health HTTP/1.1\r\nhost: x\r\nno colon here\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /health HTTP/1.1\r\nhost: x\r\ncontent-length: 1\r\ncontent-length: 2\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"POST / HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\nzz\r\n", "HTTP/1.1 400 Bad Request"},
      // An http URI must name a host; a lone CR is no empty line.
      {"GET http:///health HTTP/1.1\r\nhost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"\rGET /health HTTP/1.1\r\nhost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    UnixClient client(socket_);
    client.send(c.request);
    const auto answer = client.read_answer();
    ASSERT_TRUE(answer) << c.status_line;
    EXPECT_EQ(answer->status_line, c.status_line);
    EXPECT_EQ(answer->header("connection"), "close");
    EXPECT_TRUE(client.closed_by_peer()) << c.status_line;
    // Asked inside the loop, so that a service damaged by one bad request is noticed at that
    // request and not at the end.
    EXPECT_EQ(get("/health")->body, expected_health);
  }
}

TEST_F(Service, StopsInOrderOnSigtermAndSigint) {
  // This fixture's service gets SIGTERM; a second one on its own socket gets SIGINT twice, the
  // second during the shutdown, which must not cut it short.
  const std::string other_socket = dir_.file("other.sock");
  // The last two options are spelled out at their plain values: the inherited environment is kept
  // and no descriptor limit is set.
  ServiceProcess other(ProcessOptions{{"--bind", other_socket}, {}, "", false, {}});
  ASSERT_TRUE(other.wait_until_accepting(other_socket));

  // All signals are sent before either exit is awaited, so the two services shut down side by
  // side. Each must end with status 0, not with death by signal.
  process_->signal(SIGTERM);
  other.signal(SIGINT);
  other.signal(SIGINT);
  EXPECT_EQ(process_->wait_for_exit(), 0);
  EXPECT_EQ(other.wait_for_exit(), 0);
  // The status of the path itself is asked for, without following links, so that even a dangling
  // link left there would count as something remaining.
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(other_socket)));
  // A normal run prints nothing.
  EXPECT_EQ(process_->standard_output() + process_->standard_error(), "");
}

TEST_F(Service, KeepsServingWhileOutOfFileDescriptors) {
  // A second service whose descriptor limit is reached by a burst of connections.
  const std::string tight_socket = dir_.file("tight.sock");
  // The last option limits this process to 64 open descriptors. It runs on its own, so the
  // fixture's service keeps its normal limit.
  ServiceProcess tight(ProcessOptions{{"--bind", tight_socket}, {}, "", false, 64});
  ASSERT_TRUE(tight.wait_until_accepting(tight_socket));
  {
    std::vector<std::unique_ptr<UnixClient>> burst;
    // 100 connections against a limit of 64. A connect to a Unix socket can succeed while the
    // connection still waits in the listen queue, so the clients need not notice the shortage.
    for (int i = 0; i < 100; ++i) burst.push_back(std::make_unique<UnixClient>(tight_socket));
    // Gives the service time to accept until it runs out and to meet the failing accept while the
    // clients are still there. The end of the scope then closes them and frees the descriptors.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const auto answer = round_trip(tight_socket, "GET /health HTTP/1.1\r\nhost: x\r\n\r\n");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, expected_health);
  // A wait of zero is a poll: no status means that the process is still running.
  EXPECT_EQ(tight.wait_for_exit(std::chrono::milliseconds(0)), std::nullopt);
}

TEST(StartUp, ReplacesAStaleSocket) {
  TempDir dir;
  const std::string socket = dir.file("ui.sock");
  // Binding a Unix socket fails when its path exists, even if no process listens there any more. A
  // file left by a dead process must therefore be replaced before the service can start.
  make_stale_socket(socket);
  ServiceProcess process({{"--bind", socket}});
  ASSERT_TRUE(process.wait_until_accepting(socket)) << process.standard_error();
  EXPECT_EQ(round_trip(socket, "GET /health HTTP/1.1\r\nhost: x\r\n\r\n")->body, expected_health);
  // Nobody answered there: nothing to warn of.
  EXPECT_EQ(process.standard_error(), "");
}

TEST(StartUp, SecondInstanceTakesOverThePath) {
  TempDir dir;
  const std::string socket = dir.file("ui.sock");
  ServiceProcess first({{"--bind", socket}});
  ASSERT_TRUE(first.wait_until_accepting(socket));
  // Connected before the second instance starts, because later connections to the path will reach
  // that one. This client is the remaining way to talk to the first.
  UnixClient to_first(socket);
  // The path stays the same through the takeover, so the identity of the file behind it is what
  // tells the two sockets apart.
  const auto first_file = file_id(socket);
  ServiceProcess second({{"--bind", socket}});
  // Until the second has put its own socket file in place, connections still reach the first.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waiting for the path to accept would not do here, as the first instance would answer at once.
  // The loop asks every millisecond for up to ten seconds, and the inequality check after it
  // reports a timeout.
  while (file_id(socket) == first_file && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(second.wait_until_accepting(socket));
  ASSERT_NE(file_id(socket), first_file);
  // The second says whom it took the path from, and nothing else.
  EXPECT_EQ(second.standard_error(), "Warning: a running instance answered on " + socket +
                                         "; this one takes the path over, and that one is no longer reachable "
                                         "through it\n");
  // The first keeps running and serves the connection it already has.
  to_first.send("GET /health HTTP/1.1\r\nhost: x\r\n\r\n");
  EXPECT_EQ(to_first.read_answer()->body, expected_health);
  EXPECT_EQ(first.wait_for_exit(std::chrono::milliseconds(0)), std::nullopt);
  // Stopping the first leaves the second's socket file, and the second reachable through it.
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_for_exit(), 0);
  EXPECT_EQ(first.standard_error(), "");
  // Removing the path blindly at exit would cut off the second instance. A service must remove the
  // socket file only if it is still its own.
  EXPECT_TRUE(fs::is_socket(socket));
  EXPECT_EQ(round_trip(socket, "GET /health HTTP/1.1\r\nhost: x\r\n\r\n")->body, expected_health);
  second.signal(SIGTERM);
  EXPECT_EQ(second.wait_for_exit(), 0);
  // The second one does own the file, so its exit clears the path.
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
}

// Three levels are missing, not one, so the directories have to be created along the whole path.
TEST(StartUp, CreatesMissingDirectories) {
  TempDir dir;
  const std::string socket = dir.file("a/b/c/ui.sock");
  ServiceProcess process({{"--bind", socket}});
  ASSERT_TRUE(process.wait_until_accepting(socket)) << process.standard_error();
  EXPECT_TRUE(fs::is_directory(dir.file("a/b/c")));
}

// A bare name has no directory part, which must not be treated as a directory to create. The third
// option is the working directory that the name is resolved against.
TEST(StartUp, BindsABareFileNameInTheWorkingDirectory) {
  TempDir dir;
  ServiceProcess process({{"--bind", "ui.sock"}, {}, dir.path()});
  ASSERT_TRUE(process.wait_until_accepting(dir.file("ui.sock"))) << process.standard_error();
  // The socket is the one entry in the directory: nothing temporary from putting it in place is
  // left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(StartUp, FindsTheSocketPathByPrecedence) {
  TempDir dir;
  // A variable paired with no value is unset for the child, which keeps settings in the tester's
  // own environment from deciding the outcome.
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    std::string expected;  // relative to dir
  };
  // The order is the option, in either spelling, then KELO_INDEXER_UI_BIND, then KELO_SOCKET_DIR,
  // then HOME. The first two give the path itself; the others give a directory that the rest of
  // the path is added to. The expected paths all differ, so a socket from an earlier case cannot
  // satisfy a later one.
  const Case cases[] = {
      // The option wins over the variable, and then HOME is never needed.
      {{"--bind", dir.file("option.sock")},
       {{"KELO_INDEXER_UI_BIND", dir.file("variable.sock")}, {"HOME", std::nullopt}},
       "option.sock"},
      {{"--bind=" + (dir.file("attached.sock"))}, {{"HOME", std::nullopt}}, "attached.sock"},
      {{}, {{"KELO_INDEXER_UI_BIND", dir.file("variable.sock")}, {"KELO_SOCKET_DIR", dir.file("d")}}, "variable.sock"},
      {{}, {{"KELO_INDEXER_UI_BIND", std::nullopt}, {"KELO_SOCKET_DIR", dir.file("d")}}, "d/kelo_indexer/ui.sock"},
      {{},
       {{"KELO_INDEXER_UI_BIND", std::nullopt}, {"KELO_SOCKET_DIR", std::nullopt}, {"HOME", dir.file("home")}},
       "home/kelo/var/sockets/kelo_indexer/ui.sock"},
  };
  for (const auto& c : cases) {
    ServiceProcess process({c.args, c.env});
    EXPECT_TRUE(process.wait_until_accepting(dir.file(c.expected))) << c.expected << ": " << process.standard_error();
  }
}

// Status 1 stands for a socket that could not be set up and 101 for an unusable HOME; wrong usage
// has status 2 and is tested below.
TEST(StartUp, FailuresExitWithTheirStatus) {
  TempDir dir;
  {
    // Not a socket: the file is left as it is and the bind fails.
    const std::string path = dir.file("notes.txt");
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // service starts.
    std::ofstream(path) << "keep me";
    const auto run = run_to_exit({{"--bind", path}});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, StartsWith("Error: failed to bind " + path +
                                    ": a regular file is in the way, not a socket, and was left alone: "));
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
  }
  {
    fs::create_directory(dir.file("taken"));
    const auto run = run_to_exit({{"--bind", dir.file("taken")}});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, StartsWith("Error: failed to bind " + dir.file("taken") +
                                    ": a directory is in the way, not a socket, and was left alone: "));
    EXPECT_TRUE(fs::is_directory(dir.file("taken")));
  }
  {
    // A file where the socket's directory should be.
    std::ofstream(dir.file("file")) << "x";
    // The parent of the socket exists but is a file, so creating the directory fails before any
    // bind is tried. Hence the different message.
    const auto run = run_to_exit({{"--bind", dir.file("file/ui.sock")}});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, StartsWith("Error: failed to create the socket directory"));
  }
  {
    // The name alone has 120 characters, more than the 108 bytes that Linux gives the path in a
    // Unix socket address.
    const auto run = run_to_exit({{"--bind", dir.file(std::string(120, 'x'))}});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, StartsWith("Error: failed to bind"));
  }
  {
    // An empty path, from the option or the variable, is used as given: no default instead.
    const ProcessOptions empty_paths[] = {
        {{"--bind="}, {{"KELO_SOCKET_DIR", dir.file("sockets")}}},
        {{}, {{"KELO_INDEXER_UI_BIND", ""}, {"KELO_SOCKET_DIR", dir.file("sockets")}}},
    };
    // KELO_SOCKET_DIR points to a usable place on purpose: if an empty path fell back to the
    // default, the "sockets" directory would be created and the last check would see it.
    for (const ProcessOptions& options : empty_paths) {
      const auto run = run_to_exit(options);
      EXPECT_EQ(run.status, 1);
      EXPECT_THAT(run.err, StartsWith("Error: failed to bind"));
      EXPECT_FALSE(fs::exists(dir.file("sockets")));
    }
  }
  {
    // The fourth option starts the child from an empty environment, so PATH is all it has. With no
    // path given and no KELO_SOCKET_DIR, HOME is needed and is missing.
    const auto run = run_to_exit(ProcessOptions{{}, {{"PATH", "/usr/bin:/bin"}}, "", true, {}});
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(run.err, "HOME must be set: environment variable not found\n");
  }
  {
    // The byte 0xFF cannot occur in UTF-8, so HOME is set but unreadable as text, which has a
    // message of its own.
    const auto run = run_to_exit(ProcessOptions{{}, {{"HOME", "/h\xff"}}, "", true, {}});
    EXPECT_EQ(run.status, 101);
    EXPECT_THAT(run.err, StartsWith("HOME must be set: environment variable was not valid unicode"));
  }
}

TEST(CommandLine, HelpVersionAndUsageErrors) {
  // An empty expectation is strict: that stream must carry nothing. A filled one needs to occur
  // somewhere in the output, which lets help cases name one phrase each.
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    int status;
    std::string out;  // expected part of standard output; empty: nothing at all
    std::string err;  // expected part of standard error; empty: nothing at all
  };
  // The sources with a semicolon and a comma are refused because those characters separate
  // directives and policies in a Content-Security-Policy, so a value holding them could add to it.
  // Bad bytes are refused alike in an argument and in a variable.
  const Case cases[] = {
      {{"--version"}, {}, 0, "kelo_indexer_ui 0.1.3\n", ""},
      {{"-V"}, {}, 0, "kelo_indexer_ui 0.1.3\n", ""},
      {{"--help"}, {}, 0, "KELO_INDEXER_UI_BIND", ""},
      {{"-h"}, {}, 0, "Override the Unix socket path (ui.sock). Defaults to $KELO_SOCKET_DIR/kelo_indexer/ui.sock", ""},
      {{"--help"}, {}, 0, "--frame-ancestors SOURCES", ""},
      {{"--help"}, {}, 0, "KELO_INDEXER_UI_FRAME_ANCESTORS", ""},
      {{"--frame-ancestors", "'self';x"}, {}, 2, "", "--frame-ancestors: \"'self';x\" is not a list of CSP sources"},
      {{}, {{"KELO_INDEXER_UI_FRAME_ANCESTORS", "a,b"}}, 2, "", "is not a list of CSP sources"},
      {{"--frobnicate"}, {}, 2, "", "--frobnicate"},
      {{"--bind"}, {}, 2, "", "--bind"},
      {{"--bind", "a", "extra"}, {}, 2, "", "extra"},
      {{"--bind", "/tmp/\xff"}, {}, 2, "", "invalid UTF-8 was detected in one or more arguments"},
      {{}, {{"KELO_INDEXER_UI_BIND", "/tmp/\xfe"}}, 2, "", "invalid UTF-8 was detected in one or more arguments"},
  };
  for (const auto& c : cases) {
    const auto run = run_to_exit({c.args, c.env});
    // The case driven by variables has no first argument to use as a label, so the empty list is
    // tested before it is indexed.
    const std::string label = c.args.empty() ? "(no arguments)" : c.args[0];
    EXPECT_EQ(run.status, c.status) << label;
    if (c.out.empty())
      EXPECT_EQ(run.out, "") << label;
    else
      EXPECT_THAT(run.out, HasSubstr(c.out)) << label;
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "") << label;
    } else {
      EXPECT_THAT(run.err, HasSubstr(c.err)) << label;
      // A usage error also shows the usage line and points to --help, and both belong on standard
      // error so that standard output stays empty.
      EXPECT_THAT(run.err, HasSubstr("Usage: kelo_indexer_ui [OPTIONS]")) << label;
      EXPECT_THAT(run.err, HasSubstr("--help")) << label;
    }
  }
  // The loop accepts extra text around the expected part; this comparison is exact, since scripts
  // may read the version from the output.
  EXPECT_EQ(run_to_exit({{"--version"}}).out, "kelo_indexer_ui 0.1.3\n");
}

}  // namespace
}  // namespace kelo::test
