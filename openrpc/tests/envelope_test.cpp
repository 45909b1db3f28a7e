#include <cstdint>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "openrpc/envelope.hpp"

namespace kelo::rpc {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Kind = OpenRpcError::Kind;

constexpr const char* unreadable = "Failed to parse response: ";

struct ReplyCase {
  const char* name;
  std::string text;
  std::optional<json> value;  // set when the reply must yield this result
  Kind kind = Kind::Deserialization;
  std::string message_start = {};  // otherwise the error's kind and how its message starts
  std::string message_part = {};   // and, when set, a part it must contain

  friend void PrintTo(const ReplyCase& reply, std::ostream* out) { *out << reply.text; }
};

// Each reading rule of a reply once.
const ReplyCase reply_cases[] = {
    {"Result", R"({"jsonrpc":"2.0","id":1,"result":{"a":[1,2]}})", json{{"a", {1, 2}}}},
    {"SpaceAroundTheDocument", " \n\t{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":7}\r\n ", json(7)},
    {"ResultNullIsNoResult", R"({"jsonrpc":"2.0","id":1,"result":null})", std::nullopt, Kind::InvalidResponse,
     "Response contains neither result nor error"},
    {"NeitherResultNorError", R"({"jsonrpc":"2.0","id":1})", std::nullopt, Kind::InvalidResponse,
     "Response contains neither result nor error"},
    {"ErrorNullIsNoError", R"({"jsonrpc":"2.0","id":1,"error":null,"result":"r"})", json("r")},
    {"IdOtherThanTheRequestsIsAccepted", R"({"jsonrpc":"2.0","id":99,"result":1})", json(1)},
    {"LargestIdIsAccepted", R"({"jsonrpc":"2.0","id":18446744073709551615,"result":1})", json(1)},
    {"AnyJsonrpcTextIsAccepted", R"({"jsonrpc":"1.0","id":1,"result":1})", json(1)},
    {"UnknownMembersAreIgnored", R"({"x":{"y":1,"y":2},"jsonrpc":"2.0","id":1,"result":1,"error":null,"z":[]})",
     json(1)},
    {"DuplicatesInsideTheResultKeepTheLast", R"({"jsonrpc":"2.0","id":1,"result":{"a":1,"a":2}})", json{{"a", 2}}},
    {"IdNullEvenWithError", R"({"jsonrpc":"2.0","id":null,"error":{"code":1,"message":"m"}})", std::nullopt,
     Kind::Deserialization, unreadable, "\"id\""},
    {"IdString", R"({"jsonrpc":"2.0","id":"1","result":1})", std::nullopt, Kind::Deserialization, unreadable, "\"id\""},
    {"IdNegative", R"({"jsonrpc":"2.0","id":-1,"result":1})", std::nullopt, Kind::Deserialization, unreadable,
     "\"id\""},
    {"IdFractional", R"({"jsonrpc":"2.0","id":1.5,"result":1})", std::nullopt, Kind::Deserialization, unreadable,
     "\"id\""},
    {"IdBeyond64Bits", R"({"jsonrpc":"2.0","id":18446744073709551616,"result":1})", std::nullopt, Kind::Deserialization,
     unreadable, "\"id\""},
    {"IdMissing", R"({"jsonrpc":"2.0","result":1})", std::nullopt, Kind::Deserialization, unreadable, "\"id\""},
    {"JsonrpcMissing", R"({"id":1,"result":1})", std::nullopt, Kind::Deserialization, unreadable, "\"jsonrpc\""},
    {"JsonrpcNotText", R"({"jsonrpc":2.0,"id":1,"result":1})", std::nullopt, Kind::Deserialization, unreadable,
     "\"jsonrpc\""},
    {"ErrorNotAnObject", R"({"jsonrpc":"2.0","id":1,"error":"bad"})", std::nullopt, Kind::Deserialization, unreadable,
     "\"error\""},
    {"ErrorWithoutMessage", R"({"jsonrpc":"2.0","id":1,"error":{"code":1}})", std::nullopt, Kind::Deserialization,
     unreadable, "\"message\""},
    {"ErrorCodeNotInteger", R"({"jsonrpc":"2.0","id":1,"error":{"code":1.5,"message":"m"}})", std::nullopt,
     Kind::Deserialization, unreadable, "\"code\""},
    {"ErrorCodeBeyond64Bits", R"({"jsonrpc":"2.0","id":1,"error":{"code":9223372036854775808,"message":"m"}})",
     std::nullopt, Kind::Deserialization, unreadable, "\"code\""},
    {"DuplicateEnvelopeMember", R"({"jsonrpc":"2.0","id":1,"id":2,"result":1})", std::nullopt, Kind::Deserialization,
     unreadable, "duplicate member \"id\""},
    {"DuplicateUnknownEnvelopeMember", R"({"jsonrpc":"2.0","id":1,"result":1,"x":1,"x":1})", std::nullopt,
     Kind::Deserialization, unreadable, "duplicate member \"x\""},
    {"DuplicateErrorMember", R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"a","message":"b"}})", std::nullopt,
     Kind::Deserialization, unreadable, "duplicate member \"message\" in the error object"},
    {"NotAnObject", R"([{"jsonrpc":"2.0","id":1,"result":1}])", std::nullopt, Kind::Deserialization, unreadable},
    {"EmptyText", "", std::nullopt, Kind::Deserialization, unreadable, "line 1, column 1"},
    {"TextAfterTheDocument", R"({"jsonrpc":"2.0","id":1,"result":1} x)", std::nullopt, Kind::Deserialization,
     unreadable, "expected end of input"},
    {"BrokenJson", "{\"jsonrpc\":\"2.0\",\n\"id\":1,", std::nullopt, Kind::Deserialization, unreadable, "line 2"},
    // Only JSON white space (space, tab, line feed, carriage return) may surround the value.
    {"ByteOrderMarkBefore", "\xEF\xBB\xBF{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":1}", std::nullopt,
     Kind::Deserialization, unreadable, "line 1, column 1: a byte-order mark is not JSON white space"},
    {"ByteOrderMarkAfterSpace", " \xEF\xBB\xBF{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":1}", std::nullopt,
     Kind::Deserialization, unreadable, "line 1, column 2"},
    {"ByteOrderMarkAfter", "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":1}\xEF\xBB\xBF", std::nullopt,
     Kind::Deserialization, unreadable, "expected end of input"},
    {"NulAfter", std::string(R"({"jsonrpc":"2.0","id":1,"result":1})") + "\n" + '\0' + R"({"x":2})", std::nullopt,
     Kind::Deserialization, unreadable, "line 2, column 1: a NUL byte is not JSON"},
    {"FormFeedBefore", "\f{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":1}", std::nullopt, Kind::Deserialization, unreadable,
     "line 1, column 1"},
    {"NoBreakSpaceAfter", "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":1}\xC2\xA0", std::nullopt, Kind::Deserialization,
     unreadable, "expected end of input"},
};

class ParseRpcResponseRules : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ParseRpcResponseRules, ReplyYieldsItsOutcome) {
  const ReplyCase& reply = GetParam();
  const Result<json> outcome = parse_rpc_response<json>(reply.text);
  if (reply.value) {
    ASSERT_TRUE(outcome.has_value()) << outcome;
    EXPECT_EQ(*outcome, *reply.value);
    return;
  }
  ASSERT_FALSE(outcome.has_value()) << "got " << outcome->dump();
  EXPECT_EQ(outcome.error().kind(), reply.kind) << outcome;
  EXPECT_THAT(outcome.error().message(), StartsWith(reply.message_start));
  if (!reply.message_part.empty()) {
    EXPECT_THAT(outcome.error().message(), HasSubstr(reply.message_part));
  }
}

INSTANTIATE_TEST_SUITE_P(Replies, ParseRpcResponseRules, ::testing::ValuesIn(reply_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParseRpcResponse, ErrorWinsOverResult) {
  const auto outcome = parse_rpc_response<json>(
      R"({"jsonrpc":"2.0","id":1,"result":5,"error":{"code":-32601,"message":"Method not found","data":{"m":"x"}}})");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), OpenRpcError::rpc(-32601, "Method not found", json{{"m", "x"}}));
}

TEST(ParseRpcResponse, ErrorDataAbsentOrNullIsNone) {
  for (const char* text : {R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"m"}})",
                           R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"m","data":null}})"}) {
    const auto outcome = parse_rpc_response<json>(text);
    ASSERT_FALSE(outcome.has_value()) << text;
    EXPECT_EQ(outcome.error(), OpenRpcError::rpc(-1, "m")) << text;
  }
}

TEST(ReadRpcResponse, KeepsTheEnvelopesMembers) {
  const auto response =
      read_rpc_response(R"({"jsonrpc":"x","id":3,"result":[1],"error":{"code":2,"message":"m","data":false}})");
  ASSERT_TRUE(response.has_value()) << response;
  EXPECT_EQ(response->jsonrpc, "x");
  EXPECT_EQ(response->id, 3u);
  EXPECT_EQ(response->result, json::array({1}));
  ASSERT_TRUE(response->error.has_value());
  EXPECT_EQ(response->error->code, 2);
  EXPECT_EQ(response->error->message, "m");
  EXPECT_EQ(response->error->data, json(false));
}

struct Point {
  std::int64_t x = 0;
  std::int64_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Point, x, y)

TEST(ParseRpcResponse, ResultMustFitTheResultType) {
  const auto good = parse_rpc_response<Point>(R"({"jsonrpc":"2.0","id":1,"result":{"y":2,"x":1}})");
  ASSERT_TRUE(good.has_value()) << good;
  EXPECT_EQ(*good, (Point{1, 2}));

  // The first member converts before the second fails; nothing of it may come back.
  for (const char* result : {R"({"x":1})", R"({"x":1,"y":"2"})", "5", "null"}) {
    const std::string text = std::string(R"({"jsonrpc":"2.0","id":1,"result":)") + result + "}";
    const auto outcome = parse_rpc_response<Point>(text);
    ASSERT_FALSE(outcome.has_value()) << result;
    if (std::string_view(result) == "null") {
      EXPECT_EQ(outcome.error().kind(), Kind::InvalidResponse);
    } else {
      EXPECT_EQ(outcome.error().kind(), Kind::Deserialization) << result;
      EXPECT_THAT(outcome.error().message(), StartsWith("Failed to deserialize result: ")) << result;
    }
  }
}

// A peer can nest a reply as deep as it likes; reading it must not recurse with the nesting.
TEST(ParseRpcResponse, DeeplyNestedRepliesAreReadWithoutRecursion) {
  constexpr int depth = 100000;
  const std::string nested = std::string(depth, '[') + std::string(depth, ']');
  const auto reply = [](std::string_view member, const std::string& value) {
    return std::string(R"({"jsonrpc":"2.0","id":1,)") + std::string(member) + ":" + value + "}";
  };

  const auto as_json = parse_rpc_response<nlohmann::json>(reply(R"("result")", nested));
  ASSERT_TRUE(as_json.has_value());
  int levels = 0;
  for (const nlohmann::json* level = &*as_json; !level->empty(); level = &level->front()) ++levels;
  EXPECT_EQ(levels, depth - 1);

  const auto as_point = parse_rpc_response<Point>(reply(R"("result")", nested));
  ASSERT_FALSE(as_point.has_value());
  EXPECT_EQ(as_point.error().kind(), Kind::Deserialization);

  const auto as_error =
      parse_rpc_response<Point>(reply(R"("error")", R"({"code":1,"message":"m","data":)" + nested + "}"));
  ASSERT_FALSE(as_error.has_value());
  EXPECT_EQ(as_error.error().kind(), Kind::Rpc);
}

// A record type whose writer takes any JSON flavour, as the member order matters on the wire.
struct OrderedParams {
  std::string src;
  std::int64_t epoch = 0;
};
template <class Json>
void to_json(Json& out, const OrderedParams& params) {
  out["src"] = params.src;
  out["epoch"] = params.epoch;
}

TEST(WriteRequest, CompactWithMembersInOrder) {
  const JsonRpcRequest<OrderedParams> request("logs.insert", {"kelo.startup", 42}, 7);
  const auto text = write_request(request);
  ASSERT_TRUE(text.has_value()) << text;
  EXPECT_EQ(*text, R"({"jsonrpc":"2.0","method":"logs.insert","params":{"src":"kelo.startup","epoch":42},"id":7})");
}

TEST(WriteRequest, TakesAnyJsonParamsAndTheFullIdRange) {
  const JsonRpcRequest<json> request("db.list", json::array({"a", nullptr}), UINT64_C(18446744073709551615));
  const auto text = write_request(request);
  ASSERT_TRUE(text.has_value()) << text;
  EXPECT_EQ(*text, R"({"jsonrpc":"2.0","method":"db.list","params":["a",null],"id":18446744073709551615})");
}

TEST(WriteRequest, UnwritableRequestIsSerializationWithTheWritersText) {
  const JsonRpcRequest<json> bad_params("m", json{{"text", "caf\xC3"}}, 1);
  const JsonRpcRequest<json> bad_method("m\xFF", json::object(), 1);
  for (const auto* request : {&bad_params, &bad_method}) {
    const auto text = write_request(*request);
    ASSERT_FALSE(text.has_value()) << *text;
    EXPECT_EQ(text.error().kind(), Kind::Serialization);
    // The writer's own message, no prefix of ours.
    EXPECT_THAT(text.error().message(), StartsWith("[json.exception.type_error.316]"));
  }
}

TEST(OpenRpcErrorText, RendersOneLine) {
  EXPECT_EQ(OpenRpcError::http("HTTP 500 Internal Server Error from /rpc: a\nb\r\n").to_string(),
            "Http: HTTP 500 Internal Server Error from /rpc: a\\nb\\r\\n");
  EXPECT_EQ(OpenRpcError::rpc(-32000, "busy", json{{"retry", true}}).to_string(),
            R"(Rpc -32000: busy (data: {"retry":true}))");
  EXPECT_EQ(OpenRpcError::invalid_response("x").to_string(), "InvalidResponse: x");
}

}  // namespace
}  // namespace kelo::rpc
