// The stand-ins' JSON-RPC handler called directly, without a socket: the envelope checks, the
// dispatch, notifications and batches, and what other paths and methods get.

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tools/json_rpc/json_rpc_handler.hpp"

namespace kelo::tools {
namespace {

// The parts of a response that the tests compare, copied out because the response itself ends with
// ask.
struct Answer {
  unsigned status;
  std::string content_type;
  std::string allow;
  std::string body;
};

// The first line of `name`, or "".
std::string field_of(const http::Response& response, std::string_view name) {
  for (const http::Field& field : response.fields) {
    if (field.name == name) return std::string(field.value.view());
  }
  // A missing field and an empty one look the same to the tests.
  return "";
}

// `content_type` empty sends none.
Answer ask(const JsonRpcHandler& handler, http::verb method, std::string target, std::string body,
           std::string_view content_type = "application/json") {
  http::request_header<> head;
  head.method(method);
  head.target(target);
  if (!content_type.empty()) head.set(http::field::content_type, content_type);
  http::Request request{head, {}, std::move(body)};
  const http::Response response = handler.handle(request);
  // The body is joined in the order before, inserted, after. The handler's plain texts arrive in
  // before and its JSON replies in inserted, so one string covers both.
  const http::Body& sent = response.body;
  return {static_cast<unsigned>(response.status), field_of(response, "content-type"), field_of(response, "allow"),
          std::string(sent.before) + sent.inserted + std::string(sent.after)};
}

// "echo" answers its params, "fail" its own error, "throw" an error of another kind; "count" counts
// its calls, notifications included.
class JsonRpcHandlerTest : public testing::Test {
 protected:
  // Builds a new map each time, but "count" captures a copy of the shared pointer, so every
  // handler made within one test adds to the same counter.
  RpcMethods methods() {
    return {
        {"echo", [](const json& params) { return params; }},
        {"fail", [](const json&) -> json { throw RpcFailure(-32000, "No database selected"); }},
        {"throw", [](const json&) -> json { throw std::runtime_error("boom"); }},
        {"count", [calls = calls](const json&) { return json(++*calls); }},
    };
  }

  // Expects status 200 for error replies as well, since a JSON-RPC error is not an HTTP error.
  // Each use makes a new handler; a body that is not JSON makes json::parse throw, which fails the
  // test.
  json reply(const std::string& body, Batches batches = Batches::answered) {
    const Answer answer = ask(JsonRpcHandler(methods(), batches), http::verb::post, "/rpc", body);
    EXPECT_EQ(answer.status, 200u) << body;
    EXPECT_EQ(answer.content_type, "application/json") << body;
    return json::parse(answer.body);
  }

  // GoogleTest makes a new fixture for each test, so the count starts at 0. It is atomic because
  // methods may run on several connections at once.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
};

// Member order matters: ordered_json compares objects in stored order, so jsonrpc, error and id
// must stand here as the handler writes them.
json error(const json& id, int code, const std::string& message) {
  return {{"jsonrpc", "2.0"}, {"error", {{"code", code}, {"message", message}}}, {"id", id}};
}

// The success counterpart of error, with the same rule on member order.
json result(const json& id, const json& value) { return {{"jsonrpc", "2.0"}, {"result", value}, {"id", id}}; }

TEST_F(JsonRpcHandlerTest, AnswersEachCallOrItsError) {
  // Whole replies are compared. The cases for "echo" without params, with null and with [] show
  // that the method gets {} each time. The id {} comes back as null because an id of a wrong type
  // is not echoed, while later envelope errors keep the id 1.
  const struct {
    const char* body;
    json expected;
  } cases[] = {
      {R"({"jsonrpc":"2.0","method":"echo","params":{"a":1},"id":7})", result(7, {{"a", 1}})},
      {R"({"jsonrpc":"2.0","method":"echo","id":"s"})", result("s", json::object())},
      {R"({"jsonrpc":"2.0","method":"echo","params":null,"id":null})", result(nullptr, json::object())},
      {R"({"jsonrpc":"2.0","method":"echo","params":[],"id":1})", result(1, json::object())},
      {"42", error(nullptr, -32600, "Invalid Request: not an object")},
      {R"({"jsonrpc":"2.0","method":"echo","id":{}})",
       error(nullptr, -32600, "Invalid Request: id must be a string, a number or null")},
      {R"({"method":"echo","id":1})", error(1, -32600, "Invalid Request: jsonrpc must be \"2.0\"")},
      {R"({"jsonrpc":"1.0","method":"echo","id":1})", error(1, -32600, "Invalid Request: jsonrpc must be \"2.0\"")},
      {R"({"jsonrpc":"2.0","method":5,"id":1})", error(1, -32600, "Invalid Request: method must be a string")},
      {R"({"jsonrpc":"2.0","method":"echo","params":3,"id":1})",
       error(1, -32600, "Invalid Request: params must be an object")},
      {R"({"jsonrpc":"2.0","method":"echo","params":[1],"id":1})",
       error(1, -32602, "Invalid params: pass parameters by name, in an object")},
      {R"({"jsonrpc":"2.0","method":"nope","id":1})", error(1, -32601, "Method not found: nope")},
      {R"({"jsonrpc":"2.0","method":"fail","id":1})", error(1, -32000, "No database selected")},
      {R"({"jsonrpc":"2.0","method":"throw","id":1})", error(1, -32603, "Internal error: boom")},
  };
  for (const auto& c : cases) EXPECT_EQ(reply(c.body), c.expected) << c.body;

  // A document cut off in the middle. Just the start of the message is compared, since the rest is
  // the parser's own wording.
  const json unreadable = reply(R"({"jsonrpc":"2.0",)");
  EXPECT_EQ(unreadable["error"]["code"], -32700);
  EXPECT_TRUE(unreadable["error"]["message"].get<std::string>().starts_with("Parse error: "));
  EXPECT_EQ(unreadable["id"], nullptr);
}

// "fail" and "nope" would give errors if they had an id; without one they end in the same empty
// 204 as a success. The last body is a batch of notifications, which must give no body rather than
// an empty array.
TEST_F(JsonRpcHandlerTest, RunsNotificationsAndAnswersNone) {
  const JsonRpcHandler handler(methods(), Batches::answered);
  for (const char* body : {R"({"jsonrpc":"2.0","method":"count"})", R"({"jsonrpc":"2.0","method":"fail"})",
                           R"({"jsonrpc":"2.0","method":"nope"})", R"([{"jsonrpc":"2.0","method":"count"}])"}) {
    const Answer answer = ask(handler, http::verb::post, "/rpc", body);
    EXPECT_EQ(answer.status, 204u) << body;
    EXPECT_EQ(answer.body, "") << body;
  }
  // One call from the single notification and one from the batch: the methods ran although nothing
  // was answered.
  EXPECT_EQ(*calls, 2);
}

// The counter shows the order. Id 1 gets 1, the notification takes 2 unseen, the 7 is answered
// with an error in its place, and id 2 gets 3.
TEST_F(JsonRpcHandlerTest, AnswersABatchInOrderWhereBatchesAreAnswered) {
  EXPECT_EQ(reply(R"([{"jsonrpc":"2.0","method":"count","id":1},{"jsonrpc":"2.0","method":"count"},)"
                  R"(7,{"jsonrpc":"2.0","method":"count","id":2}])"),
            json::array({result(1, 1), error(nullptr, -32600, "Invalid Request: not an object"), result(2, 3)}));
  EXPECT_EQ(reply("[]"), error(nullptr, -32600, "Invalid Request: empty batch"));
  // Refusing covers a batch of one valid call too, and the call inside does not run, so the count
  // below stays at 3.
  EXPECT_EQ(reply(R"([{"jsonrpc":"2.0","method":"count","id":1}])", Batches::refused),
            error(nullptr, -32600, "Invalid Request: not an object"));
  EXPECT_EQ(*calls, 3);
}

TEST_F(JsonRpcHandlerTest, OtherPathsAndMethods) {
  const JsonRpcHandler handler(methods(), Batches::answered);
  const std::string call = R"({"jsonrpc":"2.0","method":"echo","id":1})";
  EXPECT_EQ(ask(handler, http::verb::post, "/rpc?x=1", call).status, 200u);
  // The path must match exactly; a trailing slash is another path.
  const Answer elsewhere = ask(handler, http::verb::post, "/rpc/", call);
  EXPECT_EQ(elsewhere.status, 404u);
  EXPECT_EQ(elsewhere.content_type, "text/plain");
  EXPECT_EQ(elsewhere.body, "Not found");
  // The verb is judged before the body, so the empty body causes no parse error.
  const Answer get = ask(handler, http::verb::get, "/rpc", "");
  EXPECT_EQ(get.status, 405u);
  EXPECT_EQ(get.allow, "POST");
  EXPECT_EQ(get.body, "Method not allowed");
}

// What a page of another site can post without asking first is refused before it is read.
TEST_F(JsonRpcHandlerTest, ReadsOnlyBodiesSentAsJson) {
  const JsonRpcHandler handler(methods(), Batches::answered);
  const std::string call = R"({"jsonrpc":"2.0","method":"count","id":1})";
  // "application/jsonx" and "application/json-seq" begin with the accepted type and would pass a
  // mere prefix comparison. The empty string sends no content type at all.
  for (const char* type : {"text/plain", "text/plain;charset=UTF-8", "application/x-www-form-urlencoded",
                           "multipart/form-data; boundary=x", "application/jsonx", "application/json-seq", ""}) {
    const Answer refused = ask(handler, http::verb::post, "/rpc", call, type);
    EXPECT_EQ(refused.status, 415u) << type;
    EXPECT_EQ(refused.content_type, "text/plain") << type;
    EXPECT_EQ(refused.body, "Unsupported media type: send application/json") << type;
  }
  // The call in the body was valid, so a count of 0 proves that the refusal came before the
  // dispatch.
  EXPECT_EQ(*calls, 0);
  // Accepted variations: letter case, a parameter, a blank before the semicolon and a blank in
  // front.
  for (const char* type : {"application/json", "Application/JSON", "application/json; charset=utf-8",
                           "application/json ;charset=utf-8", " application/json"}) {
    EXPECT_EQ(ask(handler, http::verb::post, "/rpc", call, type).status, 200u) << type;
  }
  // One run for each of the five accepted types, on top of none from the refused ones.
  EXPECT_EQ(*calls, 5);
}

}  // namespace
}  // namespace kelo::tools
