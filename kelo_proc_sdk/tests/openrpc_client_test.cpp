/*
 * Tests the `logs.insert` call at two levels: as plain JSON text, and end to end over a Unix
 * socket. The first two tests write a request and parse replies with no connection at all. The
 * others run the insert_all coroutine to its end on a Runtime; it connects, sends its inputs one
 * after another and gathers the outcomes. A FakeManager listening in a TempDir plays the peer,
 * except where the test needs nobody to answer. The assertions then compare the outcomes with the
 * requests the fake recorded or with the expected error kind.
 */
#include "kelo_proc_sdk/openrpc_client.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include "openrpc/envelope.hpp"
#include "test_support/fake_manager.hpp"
#include "test_support/runtime.hpp"
#include "test_support/temp_dir.hpp"

namespace kelo::proc {
namespace {

namespace asio = boost::asio;
using kelo::test::FakeManager;
using kelo::test::Runtime;
using kelo::test::TempDir;

// Connects, then inserts each input in order; a failed connect is the one outcome.
asio::awaitable<std::vector<rpc::Result<LogsInsertOutput>>> insert_all(std::string socket_path,
                                                                       std::vector<LogsInsertInput> inputs) {
  // The parameters are taken by value because an asio::awaitable starts suspended: a reference to
  // a caller's temporary could dangle by the time this body runs.
  std::vector<rpc::Result<LogsInsertOutput>> outcomes;
  rpc::Result<KeloProcRPCAPIClient> client = co_await KeloProcRPCAPIClient::connect_unix(std::move(socket_path));
  if (!client) {
    outcomes.push_back(std::move(client).error());
    co_return outcomes;
  }
  // Each call is awaited before the next one starts, so outcomes keep the input order and the
  // request ids can be predicted. A failed insert is recorded like a success and does not end the
  // loop.
  for (LogsInsertInput& input : inputs) {
    outcomes.push_back(co_await client->logs_insert(std::move(input)));
  }
  co_return outcomes;
}

// Leaves tags unset; tests that want them add them. The expected JSON texts below spell these
// values out, so both must change together.
LogsInsertInput startup_record() {
  LogsInsertInput input;
  input.src = "kelo_indexer_ui.startup";
  input.content = "listening on /run/ui.sock";
  input.context_name = "core";
  input.loglevel = 2;
  input.error = false;
  input.epoch = 1700000000;
  return input;
}

struct InputCase {
  const char* name;
  LogsInsertInput input;
  // Only the text of the `params` value; the test puts the rest of the envelope around it.
  std::string params;
};

TEST(LogsInsertInput, WritesMembersInOrderAndLeavesOutAbsentOnes) {
  LogsInsertInput everything = startup_record();
  // Not in sorted order, so a writer that sorted the tags would fail the comparison.
  everything.tags = std::vector<std::string>{"b", "a"};
  // Presence decides whether a member is written, not its value: epoch 0 must appear, while the
  // unset context_name and tags must leave no trace, not even a null.
  LogsInsertInput some;
  some.src = "s";
  some.content = "c";
  some.loglevel = -3;
  some.error = true;
  some.epoch = 0;

  const std::vector<InputCase> cases = {
      {"every member", everything,
       R"({"src":"kelo_indexer_ui.startup","content":"listening on /run/ui.sock",)"
       R"("context_name":"core","loglevel":2,"error":false,"tags":["b","a"],"epoch":1700000000})"},
      {"required only", LogsInsertInput{"s", "c", {}, {}, {}, {}, {}}, R"({"src":"s","content":"c"})"},
      {"some optional", some, R"({"src":"s","content":"c","loglevel":-3,"error":true,"epoch":0})"},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name);
    const rpc::Result<std::string> written =
        rpc::write_request(rpc::JsonRpcRequest<LogsInsertInput>("logs.insert", c.input, 7));
    ASSERT_TRUE(written) << written;
    // Compares the whole text, so member order and compact spacing count as much as the values.
    EXPECT_EQ(*written, R"({"jsonrpc":"2.0","method":"logs.insert","params":)" + c.params + R"(,"id":7})");
  }
}

struct OutputCase {
  const char* result;
  // Two levels: an empty outer optional means the reply must be refused, while a filled outer one
  // with an empty inner one means success without a logid.
  std::optional<std::optional<std::int64_t>> logid;  // empty: Deserialization expected
};

TEST(LogsInsertOutput, ReadsOptionalLogidFromObjectResult) {
  using Logid = std::optional<std::int64_t>;
  // The integers sit on the edges of int64: 9223372036854775807 is accepted, one more still fits
  // an unsigned 64-bit number but must be refused, and 18446744073709551616 is 2^64, too large
  // even for that. 2.0 is refused although its value is whole, because it is written as a
  // floating-point number. The unknown member `stored` is ignored.
  const std::vector<OutputCase> cases = {
      {R"({})", Logid{}},
      {R"({"logid":null})", Logid{}},
      {R"({"logid":42,"stored":true})", Logid{42}},
      {R"({"logid":-7})", Logid{-7}},
      {R"({"logid":9223372036854775807})", Logid{std::numeric_limits<std::int64_t>::max()}},
      {R"({"logid":-9223372036854775808})", Logid{std::numeric_limits<std::int64_t>::min()}},
      {R"({"logid":9223372036854775808})", std::nullopt},
      {R"({"logid":18446744073709551616})", std::nullopt},
      {R"({"logid":1.5})", std::nullopt},
      {R"({"logid":2.0})", std::nullopt},
      {R"({"logid":"42"})", std::nullopt},
      {R"({"logid":true})", std::nullopt},
      {R"({"logid":[1]})", std::nullopt},
      {R"(5)", std::nullopt},
      {R"("stored")", std::nullopt},
      {R"(true)", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.result);
    const std::string reply = std::string(R"({"jsonrpc":"2.0","id":1,"result":)") + c.result + "}";
    const rpc::Result<LogsInsertOutput> output = rpc::parse_rpc_response<LogsInsertOutput>(reply);
    if (c.logid) {
      ASSERT_TRUE(output) << output;
      // Compares optional with optional, so an empty inner value demands that logid be empty too.
      EXPECT_EQ(output->logid, *c.logid);
    } else {
      ASSERT_FALSE(output);
      EXPECT_EQ(output.error().kind(), rpc::OpenRpcError::Kind::Deserialization);
      // An unreadable envelope is also of kind Deserialization but starts with "Failed to parse
      // response: "; the prefix proves that the envelope was read and only the result did not fit.
      EXPECT_EQ(output.error().message().rfind("Failed to deserialize result: ", 0), 0u) << output.error().message();
    }
  }
}

TEST(KeloProcRpcApiClient, SendsEachInsertOnItsOwnConnectionWithRisingIds) {
  // Destruction runs in reverse order: the runtime goes first, then the manager, and the directory
  // holding its socket last.
  TempDir dir;
  FakeManager manager(dir.file("pm.sock"));
  Runtime runtime;
  LogsInsertInput second = startup_record();
  second.tags = std::vector<std::string>{"a", "b"};

  const auto outcomes = runtime.run(insert_all(manager.socket_path(), {startup_record(), std::move(second)}));

  ASSERT_EQ(outcomes.size(), 2u);
  // These must be fatal assertions, since the lines below dereference both results.
  ASSERT_TRUE(outcomes[0]) << outcomes[0];
  ASSERT_TRUE(outcomes[1]) << outcomes[1];
  EXPECT_EQ(outcomes[0]->logid, 1);  // the fake numbers the records it stores
  EXPECT_EQ(outcomes[1]->logid, 2);
  const std::vector<std::string> requests = manager.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0],
            test::logs_insert_call(R"({"src":"kelo_indexer_ui.startup","content":"listening on /run/ui.sock",)"
                                   R"("context_name":"core","loglevel":2,"error":false,"epoch":1700000000})",
                                   1));
  EXPECT_EQ(requests[1],
            test::logs_insert_call(R"({"src":"kelo_indexer_ui.startup","content":"listening on /run/ui.sock",)"
                                   R"("context_name":"core","loglevel":2,"error":false,"tags":["a","b"],)"
                                   R"("epoch":1700000000})",
                                   2));
  EXPECT_EQ(manager.accepted(), 3u);  // the probe, then one connection per call
}

TEST(KeloProcRpcApiClient, ConnectToNothingIsConnectionError) {
  TempDir dir;
  Runtime runtime;
  // The directory exists but nothing creates a socket under this name, so the connect itself has
  // to fail.
  const std::string path = dir.file("absent.sock");

  const auto outcomes = runtime.run(insert_all(path, {startup_record()}));

  // The single entry is the connect error pushed by insert_all; no insert was tried.
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_FALSE(outcomes[0]);
  EXPECT_EQ(outcomes[0].error().kind(), rpc::OpenRpcError::Kind::Connection);
  EXPECT_EQ(outcomes[0].error().message().rfind("Failed to connect to " + path + ": ", 0), 0u)
      << outcomes[0].error().message();
}

// One way for the peer to misbehave: the handler turns the raw request into the reply, and kind is
// the error the caller must see.
struct PeerCase {
  const char* name;
  FakeManager::Handler handler;
  rpc::OpenRpcError::Kind kind;
};

TEST(KeloProcRpcApiClient, ReturnsWhatThePeerGotWrong) {
  // Each case fails at a different layer: a valid envelope carrying an error object, a valid
  // envelope whose result is no object, and an HTTP status that is not a success.
  const std::vector<PeerCase> cases = {
      {"error object",
       [](const std::string& raw, std::size_t) {
         return test::rpc_reply(raw, R"("error":{"code":-32000,"message":"rejected"})");
       },
       rpc::OpenRpcError::Kind::Rpc},
      {"bare number result", [](const std::string& raw, std::size_t) { return test::rpc_reply(raw, R"("result":5)"); },
       rpc::OpenRpcError::Kind::Deserialization},
      {"HTTP 500",
       [](const std::string&, std::size_t) { return test::http_reply(500, "Internal Server Error", "down"); },
       rpc::OpenRpcError::Kind::Http},
  };
  for (const PeerCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // A new manager, directory and runtime for each case keep one case's connections out of the
    // next.
    FakeManager manager(dir.file("pm.sock"), c.handler);
    Runtime runtime;

    const auto outcomes = runtime.run(insert_all(manager.socket_path(), {startup_record()}));

    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_FALSE(outcomes[0]);
    // A failed connect would also yield exactly one outcome, so the kind is what shows that the
    // failure came from the reply.
    EXPECT_EQ(outcomes[0].error().kind(), c.kind) << outcomes[0].error();
    // Null for the other kinds, so code and message are checked only in the error object case.
    if (const auto* rpc_error = outcomes[0].error().get_if<rpc::OpenRpcError::Rpc>()) {
      EXPECT_EQ(rpc_error->code, -32000);
      EXPECT_EQ(rpc_error->message, "rejected");
    }
  }
}

}  // namespace
}  // namespace kelo::proc
