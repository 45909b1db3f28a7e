#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "openrpc/reply_reading.hpp"
#include "openrpc/transport.hpp"
#include "openrpc/unix_http.hpp"
#include "support/fake_peer.hpp"
#include "test_support/output_capture.hpp"
#include "test_support/run_task.hpp"
#include "test_support/socket_files.hpp"
#include "test_support/temp_dir.hpp"

namespace kelo::rpc {
namespace {

using kelo::test::make_stale_socket;
using kelo::test::OutputCapture;
using kelo::test::run_task;
using kelo::test::TempDir;
using nlohmann::json;
using test::FakePeer;
using test::http_answer;
using test::ok_reply;
using test::PeerReply;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Kind = OpenRpcError::Kind;

constexpr const char* driver_line = "OpenRPC transport: connection error: ";

OpenRpcTransport connect_or_die(const std::string& socket_path) {
  Result<OpenRpcTransport> transport = run_task(connect_unix(socket_path));
  if (!transport) ADD_FAILURE() << transport;
  return std::move(transport).value();
}

struct UnreachableCase {
  const char* name;
  std::string path;
};

TEST(ConnectUnix, UnreachableSocketIsConnectionNamingThePath) {
  TempDir dir;
  make_stale_socket(dir.file("stale.sock"));
  const UnreachableCase cases[] = {
      {"missing", dir.file("missing.sock")},
      {"refusing", dir.file("stale.sock")},
      {"empty", ""},
      {"over the address limit", dir.file(std::string(sizeof(sockaddr_un::sun_path), 'x'))},
  };
  for (const UnreachableCase& unreachable : cases) {
    const Result<OpenRpcTransport> transport = run_task(connect_unix(unreachable.path));
    ASSERT_FALSE(transport.has_value()) << unreachable.name;
    EXPECT_EQ(transport.error().kind(), Kind::Connection) << unreachable.name;
    const std::string prefix = "Failed to connect to " + unreachable.path + ": ";
    EXPECT_THAT(transport.error().message(), StartsWith(prefix)) << unreachable.name;
    EXPECT_GT(transport.error().message().size(), prefix.size()) << "no system text";
  }
}

TEST(ConnectUnix, ProbesOnceSendingNothing) {
  TempDir dir;
  const std::string socket_path = dir.file("rpc.sock");
  auto peer = FakePeer::on_unix_socket(socket_path, FakePeer::always(ok_reply("{}")));

  const OpenRpcTransport transport = connect_or_die(socket_path);
  ASSERT_TRUE(peer->wait_for_connections(1));
  EXPECT_THAT(peer->received(), ::testing::ElementsAre(""));

  const auto* kind = std::get_if<OpenRpcTransport::Unix>(&transport.kind());
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->socket_path, socket_path);
  EXPECT_EQ(kind->path, "/rpc");
  EXPECT_EQ(transport.client(), nullptr);
  EXPECT_EQ(transport.next_id(), 1u);
}

// A peer answer and what a call makes of it.
struct AnswerCase {
  const char* name;
  PeerReply reply;
  std::optional<json> value;  // the call's result, or else:
  Kind kind = Kind::Http;
  std::string message = {};  // the exact message, or its start when `exact` is false
  bool exact = true;
  bool driver_reports = false;  // one connection-error line on standard error
};

std::vector<AnswerCase> answer_cases() {
  return {
      {"Result", ok_reply(R"({"jsonrpc":"2.0","id":1,"result":{"logid":5}})"), json{{"logid", 5}}},
      {"ChunkedBody",
       PeerReply::answer("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n"
                         "10\r\n{\"jsonrpc\":\"2.0\"\r\n10\r\n,\"id\":1,\"result\"\r\n3\r\n:1}\r\n"
                         "0\r\n\r\n"),
       json(1)},
      {"BodyUntilTheConnectionEnds",
       PeerReply::answer("HTTP/1.1 200 OK\r\nconnection: close\r\n\r\n"
                         R"({"jsonrpc":"2.0","id":1,"result":2})"),
       json(2)},
      {"RpcErrorInSuccessReply",
       ok_reply(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Invalid params"}})"), std::nullopt,
       Kind::Rpc, "Invalid params"},
      {"NotFound", PeerReply::answer(http_answer("404 Not Found", "not found")), std::nullopt, Kind::Http,
       "HTTP 404 Not Found from /rpc: not found"},
      {"StandardReasonPhrase", PeerReply::answer(http_answer("503 Go Away", "")), std::nullopt, Kind::Http,
       "HTTP 503 Service Unavailable from /rpc: "},
      {"ErrorBodyNotUtf8", PeerReply::answer(http_answer("500 Internal Server Error", "bad\xFF\xC3")), std::nullopt,
       Kind::Http, "HTTP 500 Internal Server Error from /rpc: bad\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"SuccessBodyNotUtf8", ok_reply("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"\xFF\"}"), std::nullopt,
       Kind::Deserialization, "Response is not valid UTF-8: ", false},
      {"UnreadableReply", ok_reply("{}"), std::nullopt, Kind::Deserialization, "Failed to parse response: ", false},
      {"ClosedWithoutAnswer", PeerReply::close_without_answer(), std::nullopt, Kind::Http, "Request failed: ", false,
       true},
      {"NotHttp", PeerReply::answer("SSH-2.0-OpenSSH\r\n\r\n"), std::nullopt, Kind::Http, "Request failed: ", false,
       true},
      {"BodyCutShort", PeerReply::answer("HTTP/1.1 200 OK\r\ncontent-length: 50\r\n\r\n{\"json"), std::nullopt,
       Kind::Http, "Failed to read response body: ", false, true},
      // The reader of the reply compares the tokens of a folded connection field at the very end of
      // its 4 KiB fold buffer, in another case than its own words for them (once read past that).
      {"ConnectionFoldedToTheFoldBufferEnd",
       PeerReply::answer(http_answer("200 OK\r\nconnection: " + std::string(4096 - 7, 'a') + ",\r\n Close",
                                     R"({"jsonrpc":"2.0","id":1,"result":4})")),
       json(4)},
      // Interim answers are read past; a protocol switch nobody asked for is an answer that fails.
      {"InterimAnswersBeforeTheResult",
       PeerReply::answer("HTTP/1.1 100 Continue\r\n\r\n"
                         "HTTP/1.1 103 Early Hints\r\nlink: </s.css>; rel=preload\r\n\r\n" +
                         http_answer("200 OK", R"({"jsonrpc":"2.0","id":1,"result":3})")),
       json(3)},
      {"InterimAnswerBeforeAnError",
       PeerReply::answer("HTTP/1.1 100 Continue\r\n\r\n" + http_answer("404 Not Found", "gone")), std::nullopt,
       Kind::Http, "HTTP 404 Not Found from /rpc: gone"},
      {"SwitchingProtocols", PeerReply::answer("HTTP/1.1 101 Switching Protocols\r\nupgrade: x\r\n\r\n"), std::nullopt,
       Kind::Http, "HTTP 101 Switching Protocols from /rpc: "},
      // Replies over the bounds fail the call, and the transport says nothing of its own.
      {"HugeContentLength", PeerReply::answer("HTTP/1.1 200 OK\r\ncontent-length: 30000000000\r\n\r\n{"), std::nullopt,
       Kind::Http, "Failed to read response body: the reply body is over 4194304 bytes"},
      {"HugeContentLengthOfAnError",
       PeerReply::answer("HTTP/1.1 500 Internal Server Error\r\ncontent-length: 30000000000\r\n\r\n"), std::nullopt,
       Kind::Http, "Failed to read response body: the reply body is over 4194304 bytes"},
      {"EndlessBody", PeerReply::flood("HTTP/1.1 200 OK\r\nconnection: close\r\n\r\n", std::string(65536, 'x')),
       std::nullopt, Kind::Http, "Failed to read response body: the reply body is over 4194304 bytes"},
      {"EndlessChunkedBody",
       PeerReply::flood("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n",
                        "4000\r\n" + std::string(0x4000, 'x') + "\r\n"),
       std::nullopt, Kind::Http, "Failed to read response body: the reply body is over 4194304 bytes"},
      {"EndlessHead", PeerReply::flood("HTTP/1.1 200 OK\r\n", "x-filler: " + std::string(1000, 'x') + "\r\n"),
       std::nullopt, Kind::Http, "Request failed: the reply head is over 65536 bytes"},
      {"EndlessInterimAnswers", PeerReply::flood("", "HTTP/1.1 100 Continue\r\n\r\n"), std::nullopt, Kind::Http,
       "Request failed: the reply head is over 65536 bytes"},
  };
}

TEST(UnixCall, PeerAnswersBecomeOutcomes) {
  for (const AnswerCase& answer : answer_cases()) {
    SCOPED_TRACE(answer.name);
    TempDir dir;
    const std::string socket_path = dir.file("rpc.sock");
    auto peer = FakePeer::on_unix_socket(socket_path, FakePeer::always(answer.reply));
    const OpenRpcTransport transport = connect_or_die(socket_path);

    OutputCapture capture;
    const Result<json> outcome = run_task(transport.call<json>("logs.insert", json::object()));
    const std::string printed = capture.finish();

    if (answer.value) {
      ASSERT_TRUE(outcome.has_value()) << outcome;
      EXPECT_EQ(*outcome, *answer.value);
    } else {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().kind(), answer.kind) << outcome;
      if (answer.exact) {
        EXPECT_EQ(outcome.error().message(), answer.message);
      } else {
        EXPECT_THAT(outcome.error().message(), StartsWith(answer.message));
      }
    }
    if (answer.driver_reports) {
      EXPECT_THAT(printed, StartsWith(driver_line));
      EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
      EXPECT_EQ(printed.back(), '\n');
    } else {
      EXPECT_EQ(printed, "");
    }
  }
}

TEST(UnixCall, PeerReceivesExactlyOneRequestPerCall) {
  TempDir dir;
  const std::string socket_path = dir.file("rpc.sock");
  auto peer =
      FakePeer::on_unix_socket(socket_path, FakePeer::always(ok_reply(R"({"jsonrpc":"2.0","id":1,"result":{}})")));
  const OpenRpcTransport transport = connect_or_die(socket_path);
  ASSERT_TRUE(peer->wait_for_connections(1));  // the probe

  const json params = {{"src", "kelo_indexer_ui.startup"}, {"content", "listening on /s"}};
  const auto outcome = run_task(transport.call<json>("logs.insert", params));
  ASSERT_TRUE(outcome.has_value()) << outcome;

  const std::string body =
      R"({"jsonrpc":"2.0","method":"logs.insert","params":{"content":"listening on /s","src":"kelo_indexer_ui.startup"},"id":1})";
  const std::string expected =
      "POST /rpc HTTP/1.1\r\n"
      "content-type: application/json\r\n"
      "host: localhost\r\n"
      "content-length: " +
      std::to_string(body.size()) +
      "\r\n"
      "\r\n" +
      body;
  EXPECT_THAT(peer->received(), ::testing::ElementsAre("", expected));
}

std::uint64_t id_of(const std::string& body) { return json::parse(body).at("id").get<std::uint64_t>(); }

TEST(UnixCall, IdsCountUpThroughFailures) {
  TempDir dir;
  const std::string socket_path = dir.file("rpc.sock");
  int answered = 0;
  auto peer = FakePeer::on_unix_socket(socket_path, [&answered](const std::string&) {
    // The second request that arrives is refused.
    return ++answered == 2 ? PeerReply::answer(http_answer("404 Not Found", ""))
                           : ok_reply(R"({"jsonrpc":"2.0","id":1,"result":true})");
  });
  const OpenRpcTransport transport = connect_or_die(socket_path);

  EXPECT_TRUE(run_task(transport.call<json>("a", json::object())).has_value());
  const auto unwritable = run_task(transport.call<json>("b", json{{"text", "\xFF"}}));
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_EQ(unwritable.error().kind(), Kind::Serialization);
  const auto refused = run_task(transport.call<json>("c", json::object()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), Kind::Http);
  EXPECT_TRUE(run_task(transport.call<json>("d", json::object())).has_value());

  std::vector<std::uint64_t> ids;
  for (const std::string& body : peer->request_bodies()) ids.push_back(id_of(body));
  EXPECT_THAT(ids, ::testing::ElementsAre(1u, 3u, 4u));  // 2 never left the process
  EXPECT_EQ(transport.next_id(), 5u);
}

TEST(UnixCall, CallAfterThePeerLeftIsConnectionAndUsesAnId) {
  TempDir dir;
  const std::string socket_path = dir.file("rpc.sock");
  auto peer = FakePeer::on_unix_socket(socket_path, FakePeer::always(ok_reply("{}")));
  const OpenRpcTransport transport = connect_or_die(socket_path);
  peer.reset();
  std::filesystem::remove(socket_path);

  const auto outcome = run_task(transport.call<json>("logs.insert", json::object()));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), Kind::Connection);
  EXPECT_THAT(outcome.error().message(), StartsWith("Failed to connect to " + socket_path + ": "));
  EXPECT_EQ(transport.next_id(), 2u);
}

// Echoes each request's id as the result.
PeerReply echo_id(const std::string& raw_request) {
  const std::uint64_t id = id_of(test::request_body(raw_request));
  return ok_reply(json{{"jsonrpc", "2.0"}, {"id", id}, {"result", id}}.dump());
}

TEST(UnixCall, ConcurrentCallsGetDistinctIds) {
  TempDir dir;
  const std::string socket_path = dir.file("rpc.sock");
  auto peer = FakePeer::on_unix_socket(socket_path, echo_id);
  const auto transport = std::make_shared<const OpenRpcTransport>(connect_or_die(socket_path));

  constexpr std::uint64_t calls = 24;
  std::vector<boost::asio::awaitable<Result<std::uint64_t>>> tasks;
  for (std::uint64_t i = 0; i < calls; ++i) {
    tasks.push_back(transport->call<std::uint64_t>("logs.insert", json{{"n", i}}));
  }
  const auto outcomes = test::run_concurrently(std::move(tasks), 2);

  std::set<std::uint64_t> ids;
  for (const auto& outcome : outcomes) {
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->has_value()) << *outcome;
    ids.insert(**outcome);
  }
  std::set<std::uint64_t> expected;
  for (std::uint64_t id = 1; id <= calls; ++id) expected.insert(id);
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(transport->next_id(), calls + 1);
}

TEST(HttpPostUnix, ReturnsAWholeBodyUpToTheBoundAndRejectsAnUnwritableTarget) {
  TempDir dir;
  const std::string socket_path = dir.file("rpc.sock");
  // A body of exactly the bound comes back whole; one byte more is refused.
  std::string largest = "raw \x01 bytes";
  largest.resize(max_reply_body_bytes, 'k');
  auto peer = FakePeer::on_unix_socket(socket_path, [&largest](const std::string& request) {
    return ok_reply(test::request_body(request) == "more" ? largest + "k" : largest);
  });

  const auto body = run_task(http_post_unix(socket_path, "/other", "{}"));
  ASSERT_TRUE(body.has_value()) << body;
  EXPECT_TRUE(*body == largest) << "a body of " << body->size() << " bytes";
  EXPECT_THAT(peer->received().at(0), StartsWith("POST /other HTTP/1.1\r\n"));

  const auto over = run_task(http_post_unix(socket_path, "/other", "more"));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), OpenRpcError::http("Failed to read response body: the reply body is over 4194304 bytes"));

  const auto unwritable = run_task(http_post_unix(socket_path, "/r pc", "{}"));
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_EQ(unwritable.error().kind(), Kind::Http);
  EXPECT_THAT(unwritable.error().message(), StartsWith("Failed to build request: "));
}

}  // namespace
}  // namespace kelo::rpc
