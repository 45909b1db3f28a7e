// The sink binary on a real socket: the service's records reach its output, bad calls get their
// JSON-RPC errors.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support/raw_http.hpp"
#include "test_support/service_process.hpp"

namespace kelo::test {
namespace {

using nlohmann::json;

// The content-length counts bytes of `body`, which goes out unchanged, so malformed JSON reaches
// the sink as written.
std::string post_rpc(const std::string& body) {
  return "POST /rpc HTTP/1.1\r\nhost: sink\r\ncontent-type: application/json\r\ncontent-length: " +
         std::to_string(body.size()) + "\r\nconnection: close\r\n\r\n" + body;
}

// JSON-RPC errors are expected with status 200 too, so callers tell them apart by the body.
// Without an answer the result is a JSON string, which equals no expected object and shows up in
// the failure text.
json call(const std::string& socket, const std::string& body) {
  const auto answer = round_trip(socket, post_rpc(body));
  if (!answer) return json("no answer");
  EXPECT_EQ(answer->status, 200) << answer->body;
  // With exceptions off, an unparsable body gives a discarded value, so the caller's comparison
  // fails instead of the parse throwing.
  return json::parse(answer->body, nullptr, false);
}

// lstat does not follow links, so a dangling symlink still counts as existing.
bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Waits, bounded, until the output holds `text`.
bool wait_for_output(const ServiceProcess& process, const std::string& text) {
  // The steady clock keeps the ten-second limit unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (process.standard_output().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Every test gets its own directory and sink process, so logids start from 1 and the output starts
// empty each time.
class Sink : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body.
  void SetUp() override { ASSERT_TRUE(sink.wait_until_accepting(socket)) << sink.standard_error(); }

  // Declaration order matters: `socket` is built from `dir`, and `sink` from `socket`. Destruction
  // runs in reverse, so the process object goes before the directory object.
  TempDir dir;
  std::string socket = dir.file("proc/rpc.sock");
  ServiceProcess sink{{{"--bind", socket}}, KELO_PROC_SINK_BINARY};
};

TEST_F(Sink, PrintsTheServicesListeningRecordAndStopsClean) {
  const std::string ui_socket = dir.file("ui.sock");
  {
    // The environment entry points the service at the sink's socket, which is how its own log
    // records get there.
    ServiceProcess service({{"--bind", ui_socket}, {{"KELO_PROC_SOCKET", socket}}});
    ASSERT_TRUE(service.wait_until_accepting(ui_socket)) << service.standard_error();
    EXPECT_TRUE(wait_for_output(sink, "kelo_indexer_ui.startup  listening on " + ui_socket + "\n"))
        << sink.standard_output();
    service.signal(SIGTERM);
    EXPECT_EQ(service.wait_for_exit(), 0);
  }
  // The service has already exited, but the sink's output may still be on its way, hence another
  // wait.
  EXPECT_TRUE(wait_for_output(sink, "kelo_indexer_ui.shutdown  server stopped\n")) << sink.standard_output();

  sink.signal(SIGINT);
  EXPECT_EQ(sink.wait_for_exit(), 0) << sink.standard_error();
  // A stopped sink must leave no socket file behind.
  EXPECT_FALSE(exists(socket));
}

TEST_F(Sink, AnswersEachRecordWithANewLogid) {
  // In the raw string, \n is a JSON escape: the sink decodes it to a real newline and prints it as
  // a backslash and an n. The context name, the level and a false error flag leave no trace in the
  // line.
  const std::string record = R"({"src":"t.a","content":"one\ntwo","context_name":"core","loglevel":2,)"
                             R"("error":false,"tags":["x","y"],"epoch":0})";
  EXPECT_EQ(call(socket, R"({"jsonrpc":"2.0","method":"logs.insert","params":)" + record + R"(,"id":7})"),
            json::parse(R"({"jsonrpc":"2.0","result":{"logid":1},"id":7})"));
  // The optional fields may be left out, and a string id comes back as a string, just as the
  // number 7 did.
  EXPECT_EQ(call(socket, R"({"jsonrpc":"2.0","method":"logs.insert","params":{"src":"t.b","content":"c"},"id":"s"})"),
            json::parse(R"({"jsonrpc":"2.0","result":{"logid":2},"id":"s"})"));
  // One line per record, control characters written out.
  EXPECT_TRUE(wait_for_output(sink, "1970-01-01 00:00:00Z  t.a  one\\ntwo  [x,y]\n")) << sink.standard_output();
}

struct BadCall {
  // Also the test name suffix, so it must be unique and hold only letters, digits and underscores.
  const char* name;
  std::string body;
  int code;
};

// gtest finds this by argument-dependent lookup and shows the case name in place of the raw bytes
// of the struct.
void PrintTo(const BadCall& c, std::ostream* out) { *out << c.name; }

class SinkBadCalls : public Sink, public ::testing::WithParamInterface<BadCall> {};

TEST_P(SinkBadCalls, GetTheirError) {
  const json reply = call(socket, GetParam().body);
  // Stops here if `call` gave back its "no answer" string, since looking up a key in a non-object
  // would throw.
  ASSERT_TRUE(reply.is_object()) << reply;
  EXPECT_EQ(reply["error"]["code"], GetParam().code) << reply;
  EXPECT_FALSE(reply.contains("result"));
  // Nothing was printed for it.
  EXPECT_EQ(sink.standard_output(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, SinkBadCalls,
    ::testing::Values(
        BadCall{"malformed_json", R"({"jsonrpc":"2.0",)", -32700}, BadCall{"not_an_object", R"([1,2])", -32600},
        BadCall{"wrong_version", R"({"jsonrpc":"1.0","method":"logs.insert","id":1})", -32600},
        BadCall{"method_not_text", R"({"jsonrpc":"2.0","method":5,"id":1})", -32600},
        BadCall{"unknown_method", R"({"jsonrpc":"2.0","method":"logs.nope","params":{},"id":1})", -32601},
        BadCall{"no_params", R"({"jsonrpc":"2.0","method":"logs.insert","id":1})", -32602},
        BadCall{"missing_content", R"({"jsonrpc":"2.0","method":"logs.insert","params":{"src":"a"},"id":1})", -32602},
        BadCall{"wrong_type",
                R"({"jsonrpc":"2.0","method":"logs.insert","params":{"src":"a","content":"b","epoch":"x"},"id":1})",
                -32602}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelo::test
