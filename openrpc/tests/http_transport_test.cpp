#include <chrono>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "openrpc/http_client.hpp"
#include "openrpc/transport.hpp"
#include "support/fake_peer.hpp"
#include "support/self_signed.hpp"
#include "test_support/run_task.hpp"

namespace kelo::rpc {
namespace {

using kelo::test::run_task;
using nlohmann::json;
using test::FakePeer;
using test::http_answer;
using test::ok_reply;
using test::PeerReply;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Kind = OpenRpcError::Kind;
using namespace std::chrono_literals;

std::shared_ptr<HttpClient> make_client(HttpClientSettings settings = {}) {
  auto client = HttpClient::create(std::move(settings));
  if (!client) ADD_FAILURE() << client;
  return std::move(client).value();
}

std::string loopback_url(const FakePeer& peer, const char* scheme = "http") {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(peer.port()) + "/rpc";
}

struct HttpAnswerCase {
  const char* name;
  PeerReply reply;
  std::optional<json> value;
  Kind kind = Kind::Http;
  std::string message = {};       // the start of the message
  std::string message_part = {};  // and, when set, a part it must contain
};

std::vector<HttpAnswerCase> http_answer_cases() {
  return {
      {"Result", ok_reply(R"({"jsonrpc":"2.0","id":1,"result":[true]})"), json::array({true})},
      {"InvalidUtf8BecomesReplacement", ok_reply("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"a\xFF\"}"),
       json("a\xEF\xBF\xBD")},
      {"RpcErrorInSuccessReply", ok_reply(R"({"jsonrpc":"2.0","id":1,"error":{"code":7,"message":"no"}})"),
       std::nullopt, Kind::Rpc, "no"},
      {"StatusOutsideSuccess", PeerReply::answer(http_answer("503 Busy", "try later")), std::nullopt, Kind::Http,
       "HTTP error: 503 Service Unavailable"},
      {"UnreadableReply", ok_reply("[]"), std::nullopt, Kind::Deserialization, "Failed to parse response: "},
      {"ClosedWithoutAnswer", PeerReply::close_without_answer(), std::nullopt, Kind::Http, ""},
      {"NeverAnswers", PeerReply::hang(), std::nullopt, Kind::Timeout, ""},
      {"InterimAnswersBeforeTheResult",
       PeerReply::answer("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nlink: </s.css>\r\n\r\n" +
                         http_answer("200 OK", R"({"jsonrpc":"2.0","id":1,"result":4})")),
       json(4)},
      {"HugeContentLength", PeerReply::answer("HTTP/1.1 200 OK\r\ncontent-length: 30000000000\r\n\r\n{"), std::nullopt,
       Kind::Http, "error reading the response from ", "the reply body is over 4194304 bytes"},
      {"EndlessBody", PeerReply::flood("HTTP/1.1 200 OK\r\nconnection: close\r\n\r\n", std::string(65536, 'x')),
       std::nullopt, Kind::Http, "error reading the response body from ", "the reply body is over 4194304 bytes"},
      {"EndlessHead", PeerReply::flood("HTTP/1.1 200 OK\r\n", "x-filler: " + std::string(1000, 'x') + "\r\n"),
       std::nullopt, Kind::Http, "error reading the response from ", "the reply head is over 65536 bytes"},
  };
}

TEST(HttpCall, PeerAnswersBecomeOutcomes) {
  HttpClientSettings settings;
  settings.total_timeout = 300ms;  // for the silent peer; the floods take longer under the sanitizers
  const auto impatient = make_client(settings);
  const auto patient = make_client();
  for (const HttpAnswerCase& answer : http_answer_cases()) {
    SCOPED_TRACE(answer.name);
    auto peer = FakePeer::on_loopback(FakePeer::always(answer.reply));
    const auto transport =
        OpenRpcTransport::http(loopback_url(*peer), answer.kind == Kind::Timeout ? impatient : patient);

    const auto outcome = run_task(transport.call<json>("server.ping", json::object()));
    if (answer.value) {
      ASSERT_TRUE(outcome.has_value()) << outcome;
      EXPECT_EQ(*outcome, *answer.value);
      continue;
    }
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind(), answer.kind) << outcome;
    EXPECT_THAT(outcome.error().message(), StartsWith(answer.message));
    EXPECT_THAT(outcome.error().message(), HasSubstr(answer.message_part));
  }
}

TEST(HttpCall, PostsTheRequestAsJson) {
  auto peer = FakePeer::on_loopback(
      FakePeer::always(ok_reply(R"({"jsonrpc":"2.0","id":1,"result":null,"error":{"code":1,"message":"x"}})")));
  const auto transport = OpenRpcTransport::http(loopback_url(*peer), make_client(), 41);

  (void)run_task(transport.call<json>("db.list", json::array()));
  ASSERT_EQ(peer->received().size(), 1u);
  const std::string request = peer->received()[0];
  EXPECT_THAT(request, StartsWith("POST /rpc HTTP/1.1\r\n"));
  EXPECT_THAT(request, HasSubstr("\r\ncontent-type: application/json\r\n"));
  EXPECT_EQ(test::request_body(request), R"({"jsonrpc":"2.0","method":"db.list","params":[],"id":41})");
}

TEST(HttpCall, RefusedPortIsConnection) {
  unsigned short port;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = probe.local_endpoint().port();
  }
  const auto transport = OpenRpcTransport::http("http://127.0.0.1:" + std::to_string(port) + "/rpc", make_client());
  const auto outcome = run_task(transport.call<json>("server.ping", json::object()));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), Kind::Connection) << outcome;
}

TEST(HttpCall, WithoutClientEveryCallFailsAndUsesAnId) {
  const auto transport = OpenRpcTransport::http("http://127.0.0.1:1/rpc", nullptr);
  for (int i = 0; i < 2; ++i) {
    const auto outcome = run_task(transport.call<json>("server.ping", json::object()));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), OpenRpcError::http("HTTP client not initialized"));
  }
  EXPECT_EQ(transport.next_id(), 3u);
}

TEST(HttpCall, UnusableUrlIsHttp) {
  const auto client = make_client();
  for (const char* url :
       {"ftp://127.0.0.1/rpc", "http://", "http://127.0.0.1:99999/rpc", "http://user@127.0.0.1/rpc"}) {
    const auto transport = OpenRpcTransport::http(url, client);
    const auto outcome = run_task(transport.call<json>("server.ping", json::object()));
    ASSERT_FALSE(outcome.has_value()) << url;
    EXPECT_EQ(outcome.error().kind(), Kind::Http) << url << ": " << outcome;
  }
}

struct TlsCase {
  const char* name;
  const char* subject_alt_name;  // of the peer's certificate
  bool trusted;                  // whether the client trusts that certificate
  bool accepted;
};

TEST(HttpsCall, PeerCertificateIsVerified) {
  const TlsCase cases[] = {
      {"trusted and naming the host", "IP:127.0.0.1", true, true},
      {"self-signed, not trusted", "IP:127.0.0.1", false, false},
      {"trusted but naming another host", "DNS:elsewhere.invalid", true, false},
  };
  for (const TlsCase& tls : cases) {
    SCOPED_TRACE(tls.name);
    const auto identity = test::make_self_signed_certificate(tls.subject_alt_name);
    auto peer = FakePeer::on_loopback_tls(identity,
                                          FakePeer::always(ok_reply(R"({"jsonrpc":"2.0","id":1,"result":"secret"})")));
    HttpClientSettings settings;
    if (tls.trusted) settings.extra_root_certificates = identity.certificate_pem;
    const auto transport = OpenRpcTransport::http(loopback_url(*peer, "https"), make_client(settings));

    const auto outcome = run_task(transport.call<json>("server.ping", json::object()));
    if (tls.accepted) {
      ASSERT_TRUE(outcome.has_value()) << outcome;
      EXPECT_EQ(*outcome, json("secret"));
      continue;
    }
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind(), Kind::Connection) << outcome;
    EXPECT_THAT(outcome.error().message(), HasSubstr("certificate verify failed"));
    ASSERT_TRUE(peer->wait_for_connections(1));
    EXPECT_THAT(peer->request_bodies(), ::testing::IsEmpty()) << "nothing sent to an unverified peer";
  }
}

}  // namespace
}  // namespace kelo::rpc
