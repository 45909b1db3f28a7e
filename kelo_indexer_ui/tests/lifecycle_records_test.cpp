// What the process manager hears from the real binary over its life: the start, the signal that
// stopped it and the stop, each as one logs.insert call.

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support/fake_manager.hpp"
#include "test_support/service_process.hpp"
#include "test_support/socket_files.hpp"

namespace kelo::test {
namespace {

struct Record {
  std::string src;
  std::string content;
  bool operator==(const Record&) const = default;
};

std::vector<Record> records_of(const FakeManager& manager) {
  std::vector<Record> records;
  for (const auto& raw : manager.requests()) {
    const auto params = json_of(raw)["params"];
    // Records are handed over with no tags, so the member is left out.
    EXPECT_FALSE(params.contains("tags")) << raw;
    records.push_back({params.value("src", ""), params.value("content", "")});
  }
  return records;
}

struct SignalCase {
  int signal;
  std::string record;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.record; }

class LifecycleRecords : public ::testing::TestWithParam<SignalCase> {};

TEST_P(LifecycleRecords, TellTheStartTheSignalAndTheStop) {
  TempDir dir;
  FakeManager manager(dir.file("proc.sock"));
  const std::string socket = dir.file("ui.sock");
  ServiceProcess service({{"--bind", socket}, {{"KELO_PROC_SOCKET", manager.socket_path()}}});
  ASSERT_TRUE(service.wait_until_accepting(socket)) << service.standard_error();
  ASSERT_TRUE(manager.wait_for_requests(1));
  EXPECT_EQ(records_of(manager), (std::vector<Record>{{"kelo_indexer_ui.startup", "listening on " + socket}}));

  service.signal(GetParam().signal);
  EXPECT_EQ(service.wait_for_exit(), 0);
  EXPECT_EQ(records_of(manager), (std::vector<Record>{{"kelo_indexer_ui.startup", "listening on " + socket},
                                                      {"kelo_indexer_ui.shutdown", GetParam().record},
                                                      {"kelo_indexer_ui.shutdown", "server stopped"}}));
  EXPECT_EQ(service.standard_output() + service.standard_error(), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, LifecycleRecords,
                         ::testing::Values(SignalCase{SIGTERM, "received SIGTERM"},
                                           SignalCase{SIGINT, "received SIGINT"}));

TEST(LifecycleRecordsLost, WithoutAProcessManagerNothingChanges) {
  TempDir dir;
  const std::string socket = dir.file("ui.sock");
  ServiceProcess service({{"--bind", socket}, {{"KELO_PROC_SOCKET", dir.file("nobody.sock")}}});
  ASSERT_TRUE(service.wait_until_accepting(socket));
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait_for_exit(), 0);
  EXPECT_EQ(service.standard_output() + service.standard_error(), "");
}

TEST(LifecycleRecordsLost, AManagerThatNeverAnswersDoesNotHoldUpTheStop) {
  TempDir dir;
  // Listening but never accepting: connections are queued by the kernel and never answered.
  const std::string manager_socket = dir.file("silent.sock");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = unix_address(manager_socket);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 64), 0);

  const std::string socket = dir.file("ui.sock");
  ServiceProcess service({{"--bind", socket}, {{"KELO_PROC_SOCKET", manager_socket}}});
  ASSERT_TRUE(service.wait_until_accepting(socket));
  service.signal(SIGTERM);
  // Each of the two shutdown flushes gives up after its limit.
  EXPECT_EQ(service.wait_for_exit(std::chrono::seconds(30)), 0);
  ::close(listener);
}

}  // namespace
}  // namespace kelo::test
