// The real binary while the world around it misbehaves: a process manager that is away, refuses,
// never answers, fails or dawdles; clients that give up in the middle of an answer or never read;
// the socket's directory taken away; a stop in the middle of a burst; descriptors running out.
// Through all of it the service serves, prints nothing, and stops in order.

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "http_server/connection_limits.hpp"
#include "kelo_indexer_ui/serve.hpp"
#include "support/running_service.hpp"
#include "test_support/fake_manager.hpp"
#include "test_support/raw_http.hpp"
#include "test_support/service_process.hpp"
#include "test_support/socket_files.hpp"

namespace kelo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view get_page = "GET / HTTP/1.1\r\nhost: x\r\n\r\n";

// Long enough for both shutdown flushes to give up, and then some: an exit later than this is a
// stop that hangs.
constexpr auto stop_bound = 2 * ui::shutdown_flush_limit + 10s;

// What the service holds resident at most while a process manager misbehaves (a few MiB serving,
// a reply read up to its bound): a reply read whole, however long, would be more.
constexpr std::size_t peak_resident_bound_kib = 32 * 1024;

void expect_health(const std::string& socket) {
  const auto answer = round_trip(socket, get_health);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, expected_health);
}

void expect_orderly_stop(ServiceProcess& service, const std::string& socket) {
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait_for_exit(stop_bound), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
}

// What the service prints when all goes well, and in every case below: nothing.
void expect_silence(const ServiceProcess& service) {
  EXPECT_EQ(service.standard_output(), "");
  EXPECT_EQ(service.standard_error(), "");
}

struct ManagerFault {
  std::string name;
  // Puts the manager's side in place at `path`; null when no manager runs there.
  std::function<std::unique_ptr<FakeManager>(const std::string& path)> arrange;
  // The exchange breaks on the connection, and the transport writes its one line about it.
  bool exchange_breaks = false;
  // How long after the service began to accept the stop is asked for.
  std::chrono::milliseconds stop_after{0};
  // The manager's reply never ends, and the service must cut it off.
  bool floods = false;
};

void PrintTo(const ManagerFault& fault, std::ostream* out) { *out << fault.name; }

std::unique_ptr<FakeManager> answering(const std::string& path, std::string reply) {
  return std::make_unique<FakeManager>(path, [reply](const std::string&, std::size_t) { return reply; });
}

std::unique_ptr<FakeManager> flooding(const std::string& path, std::string head, std::string repeat) {
  auto manager = answering(path, std::move(head));
  manager->flood_replies(std::move(repeat));
  return manager;
}

std::unique_ptr<FakeManager> delaying(const std::string& path, std::optional<std::chrono::milliseconds> delay) {
  auto manager = std::make_unique<FakeManager>(path);
  manager->delay_replies(delay);
  return manager;
}

class ManagerFaults : public testing::TestWithParam<ManagerFault> {};

TEST_P(ManagerFaults, TheServiceServesSaysNothingAndStops) {
  TempDir dir;
  const std::string manager_socket = dir.file("proc.sock");
  const auto manager = GetParam().arrange(manager_socket);
  const std::string socket = dir.file("ui.sock");
  ServiceProcess service({{"--bind", socket}, {{"KELO_PROC_SOCKET", manager_socket}}});
  ASSERT_TRUE(service.wait_until_accepting(socket)) << service.standard_error();
  const auto stop_at = std::chrono::steady_clock::now() + GetParam().stop_after;
  // The record of the start meets the fault while the service serves.
  if (manager) {
    ASSERT_TRUE(manager->wait_for_requests(1));
  }
  if (GetParam().floods) {
    ASSERT_TRUE(manager->wait_for_floods_cut_off(1));
  }
  for (int i = 0; i < 20; ++i) expect_health(socket);
  if (resident_memory_is_the_programs_own) {
    EXPECT_LT(service.peak_resident_kib(), peak_resident_bound_kib);
  }
  std::this_thread::sleep_until(stop_at);

  expect_orderly_stop(service, socket);
  EXPECT_EQ(service.standard_output(), "");
  if (GetParam().exchange_breaks) {
    std::istringstream lines(service.standard_error());
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(std::regex_match(line, std::regex("OpenRPC transport: connection error: .+"))) << line;
    }
  } else {
    EXPECT_EQ(service.standard_error(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Manager, ManagerFaults,
    testing::Values(
        ManagerFault{"Absent", [](const std::string&) { return nullptr; }},
        ManagerFault{"Refusing",
                     [](const std::string& path) {
                       make_stale_socket(path);
                       return nullptr;
                     }},
        ManagerFault{"NeverAnswering", [](const std::string& path) { return delaying(path, std::nullopt); }},
        ManagerFault{"Slow", [](const std::string& path) { return delaying(path, 1s); }},
        // Each shutdown flush gives up on its answer, which then comes while the service
        // is still stopping.
        ManagerFault{"AnsweringLate", [](const std::string& path) { return delaying(path, 4s); }, false, 1500ms},
        ManagerFault{
            "Answering500",
            [](const std::string& path) { return answering(path, http_reply(500, "Internal Server Error", "down")); }},
        ManagerFault{"AnsweringGarbage", [](const std::string& path) { return answering(path, "no HTTP\r\n\r\n"); },
                     true},
        ManagerFault{"HangingUp", [](const std::string& path) { return answering(path, ""); }, true},
        ManagerFault{"HugeContentLength",
                     [](const std::string& path) {
                       return answering(path, "HTTP/1.1 200 OK\r\ncontent-length: 30000000000\r\n\r\n{");
                     }},
        ManagerFault{"EndlessReply",
                     [](const std::string& path) {
                       return flooding(path, "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\n\r\n",
                                       std::string(65536, ' '));
                     },
                     false, 0ms, true}),
    [](const testing::TestParamInfo<ManagerFault>& info) { return info.param.name; });

using ClientFaults = RunningService;

TEST_F(ClientFaults, ClientsThatLeaveInTheMiddleOfAnAnswer) {
  std::string pipelined;
  for (int i = 0; i < 20; ++i) pipelined += get_page;
  for (int i = 0; i < 50; ++i) {
    UnixClient client(socket_);
    client.send(pipelined);
    // With the first page read, the service is writing the next ones when the client goes.
    if (i % 2 == 0) {
      ASSERT_TRUE(client.read_answer());
    }
  }
  expect_health(socket_);
  expect_orderly_stop(*process_, socket_);
  expect_silence(*process_);
}

TEST_F(ClientFaults, ClientsThatNeverReadCostNoMemoryAndHoldUpNobody) {
  const std::size_t before = process_->peak_resident_kib();
  // 20 clients asking for 50 pages each, 120 MB of answers nobody reads.
  std::string pipelined;
  for (int i = 0; i < 50; ++i) pipelined += get_page;
  std::vector<std::unique_ptr<UnixClient>> stuck;
  for (int i = 0; i < 20; ++i) {
    stuck.push_back(std::make_unique<UnixClient>(socket_));
    stuck.back()->send(pipelined);
  }
  for (int i = 0; i < 20; ++i) {
    expect_health(socket_);
    const auto page = round_trip(socket_, get_page);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
  }
  if (resident_memory_is_the_programs_own) {
    EXPECT_LT(process_->peak_resident_kib() - before, 16u * 1024);
  }
  // The stop cuts the answers that wait for their readers.
  expect_orderly_stop(*process_, socket_);
  expect_silence(*process_);
}

// The answer without its date, which may differ from one second to the next.
HttpAnswer undated(HttpAnswer answer) {
  std::erase_if(answer.fields, [](const auto& field) { return field.first == "date"; });
  return answer;
}

bool operator==(const HttpAnswer& a, const HttpAnswer& b) {
  return a.status_line == b.status_line && a.fields == b.fields && a.body == b.body;
}

TEST_F(ClientFaults, ASlowReaderOfPipelinedRequestsGetsEveryAnswerWhole) {
  // Answers of different shapes in turn, each as it comes on a connection of its own.
  const std::vector<std::pair<std::string, bool>> requests = {
      {std::string(get_health), false},
      {"GET /health HTTP/1.0\r\nconnection: keep-alive\r\n\r\n", false},
      {"HEAD /health HTTP/1.1\r\nhost: x\r\n\r\n", true},
      {"GET /.well-known/keloservice.json HTTP/1.1\r\nhost: x\r\n\r\n", false},
      {"GET /nothing-here HTTP/1.1\r\nhost: x\r\n\r\n", false},
      {"DELETE /health HTTP/1.1\r\nhost: x\r\n\r\n", false},
  };
  std::vector<HttpAnswer> expected;
  std::string round;
  for (const auto& [request, to_head] : requests) {
    const auto answer = round_trip(socket_, request, to_head);
    ASSERT_TRUE(answer);
    expected.push_back(undated(*answer));
    round += request;
  }

  // Megabytes of answers, far more than the socket holds: the service finds it full in the
  // middle of answers and goes on where it stopped once the client reads again.
  constexpr int rounds = 4000;
  UnixClient client(socket_);
  std::thread sender([&] {
    try {
      for (int i = 0; i < rounds; ++i) client.send(round);
    } catch (const std::runtime_error&) {
      // the service is gone; the reader says so
    }
  });
  std::this_thread::sleep_for(200ms);
  int wrong = 0;
  for (int i = 0; i < rounds * static_cast<int>(requests.size()); ++i) {
    const std::size_t kind = static_cast<std::size_t>(i) % requests.size();
    const auto answer = client.read_answer(requests[kind].second);
    if (!answer) {
      ADD_FAILURE() << "no answer " << i;
      process_->signal(SIGKILL);  // so that the sender does not wait for room forever
      break;
    }
    if (!(undated(*answer) == expected[kind]) && ++wrong <= 3) ADD_FAILURE() << "answer " << i << " differs";
  }
  sender.join();
  EXPECT_EQ(wrong, 0);
  expect_silence(*process_);
}

TEST_F(ClientFaults, StopsInOrderInTheMiddleOfABurst) {
  std::atomic<int> answered{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&] {
      // Until the socket file is gone; an answer cut off by the stop is no answer at all.
      while (true) {
        std::optional<HttpAnswer> answer;
        try {
          answer = round_trip(socket_, get_health);
        } catch (const std::exception&) {
          return;
        }
        if (answer && answer->body == expected_health) {
          ++answered;
        } else if (answer) {
          ++wrong;
        }
      }
    });
  }
  while (answered < 500) std::this_thread::sleep_for(1ms);
  expect_orderly_stop(*process_, socket_);
  for (auto& client : clients) client.join();
  EXPECT_EQ(wrong, 0);
  expect_silence(*process_);
}

TEST_F(ClientFaults, StopsInOrderWithTwoThousandHeavyRequestsQueued) {
  // As many fields as a head and a trailer may carry, 20 such requests pipelined on each of 100
  // connections: the signal and the stop are not queued behind them.
  std::string fields;
  for (int i = 0; i < 100; ++i) fields += "x-f" + std::to_string(i) + ": v\r\n";
  const std::string heavy = "POST /health HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n" +
                            fields.substr(fields.find("x-f2:")) + "\r\n0\r\n" + fields + "\r\n";
  std::string pipelined;
  for (int i = 0; i < 20; ++i) pipelined += heavy;
  std::vector<std::unique_ptr<UnixClient>> clients;
  for (int i = 0; i < 100; ++i) {
    clients.push_back(std::make_unique<UnixClient>(socket_));
    clients.back()->send(pipelined);
  }
  expect_orderly_stop(*process_, socket_);
  expect_silence(*process_);
}

TEST_F(ClientFaults, StopsInOrderUnderAFloodOfConnections) {
  // Connections queue up faster than they are accepted, and the flood goes on until the service
  // has gone: the stop must not wait for it to end.
  std::atomic<bool> flooding{true};
  std::atomic<int> connected{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&] {
      const sockaddr_un address = unix_address(socket_);
      while (flooding) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) ++connected;
        ::close(fd);
      }
    });
  }
  while (connected < 2000) std::this_thread::sleep_for(1ms);
  process_->signal(SIGTERM);
  EXPECT_EQ(process_->wait_for_exit(stop_bound), 0);
  flooding = false;
  for (auto& client : clients) client.join();
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_)));
  expect_silence(*process_);
}

// A service whose time limits are one second instead of a minute, with its connections' events
// on its console log.
class Stalls : public RunningService {
 protected:
  Stalls()
      : RunningService({{"KELO_INDEXER_UI_TEST_TIMEOUT_MS", "1000"},
                        {"KELO_LOG", "kelo_indexer_ui::http=debug"},
                        {"NO_COLOR", "1"}}) {}

  // The console log's lines that hold `text`.
  std::size_t log_lines_with(std::string_view text) const {
    std::istringstream lines(process_->standard_output());
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);) count += line.find(text) != std::string::npos;
    return count;
  }

  bool wait_for_log_line(std::string_view text) const {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (log_lines_with(text) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
};

// Sends `byte` every 200 ms until the service closes the connection; false when it is still open
// after 20 s.
bool trickle_until_closed(UnixClient& client, char byte) {
  for (int i = 0; i < 100; ++i) {
    try {
      client.send(std::string_view(&byte, 1));
    } catch (const std::runtime_error&) {
      return client.closed_by_peer();
    }
    if (client.closed_by_peer(200ms)) return true;
  }
  return false;
}

std::string repeated(std::string_view request, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += request;
  return all;
}

constexpr std::string_view post_health = "POST /health HTTP/1.1\r\nhost: x\r\n";

TEST_F(Stalls, CutsWhatStallsAndSaysSoOnce) {
  {
    SCOPED_TRACE("a head that never ends");
    UnixClient client(socket_);
    client.send("GET /health HTTP/1.1\r\nhost: x\r\n");
    EXPECT_TRUE(client.closed_by_peer(20s));
  }
  // A body, and a chunk line inside one, each trickled a byte at a time.
  const std::string post = std::string(post_health);
  for (const auto& start : {post + "content-length: 1000\r\n\r\n", post + "transfer-encoding: chunked\r\n\r\n5;e="}) {
    SCOPED_TRACE(start);
    UnixClient client(socket_);
    client.send(start);
    EXPECT_TRUE(trickle_until_closed(client, 'a'));
  }
  {
    SCOPED_TRACE("a body promised by 100-continue that never comes");
    UnixClient client(socket_);
    client.send(std::string(post_health) + "expect: 100-continue\r\ncontent-length: 10\r\n\r\n");
    const auto go_on = client.read_answer();
    ASSERT_TRUE(go_on);
    EXPECT_EQ(go_on->status, 100);
    EXPECT_TRUE(client.closed_by_peer(20s));
  }
  {
    SCOPED_TRACE("answers never read");
    constexpr int requests = 4000;  // far more answers than the socket holds
    UnixClient client(socket_);
    client.send(repeated(get_health, requests));
    ASSERT_TRUE(wait_for_log_line("whose answer moved too slowly"));
    int answers = 0;
    while (client.read_answer(false, 2s)) ++answers;
    EXPECT_LT(answers, requests);
  }
  // One line for each, and nothing else.
  EXPECT_EQ(log_lines_with("closing a connection that sent no complete request head in 1000ms"), 1u);
  EXPECT_EQ(log_lines_with("closing a connection whose request body moved too slowly"), 3u);
  EXPECT_EQ(log_lines_with("closing a connection whose answer moved too slowly"), 1u);
  EXPECT_EQ(log_lines_with(" debug "), 5u) << process_->standard_output();
  EXPECT_EQ(process_->standard_error(), "");
}

TEST_F(Stalls, LetsSlowButRealTransfersThrough) {
  {
    SCOPED_TRACE("a body at 2,000 bytes a second for 2.5 s");
    UnixClient client(socket_);
    client.send(std::string(post_health) + "content-length: 5000\r\n\r\n");
    for (int i = 0; i < 50; ++i) {
      client.send(std::string(100, 'b'));
      std::this_thread::sleep_for(50ms);
    }
    const auto answer = client.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 405);
  }
  // Readers that take their answers in bursts, with pauses between, for two seconds: the answers
  // from memory, and the pages from their file.
  struct SlowReader {
    std::string_view request;
    int requests;
    int per_burst;
  };
  for (const auto& reader : {SlowReader{get_health, 4000, 200}, SlowReader{get_page, 40, 2}}) {
    SCOPED_TRACE(reader.request);
    UnixClient client(socket_);
    client.send(repeated(reader.request, reader.requests));
    int answers = 0;
    for (; answers < reader.requests; ++answers) {
      if (answers % reader.per_burst == 0) std::this_thread::sleep_for(100ms);
      if (!client.read_answer()) break;
    }
    EXPECT_EQ(answers, reader.requests);
  }
  EXPECT_EQ(process_->standard_output(), "");
}

// A client that sends `requests` at once, whose answers far exceed what the socket holds, waits
// half a second and then reads at `rate` bytes a second, a tenth of that every 100 ms, for `duration`.
void read_at(const std::string& socket, const std::string& requests, std::size_t rate,
             std::chrono::milliseconds duration) {
  UnixClient client(socket);
  client.send(requests);
  std::this_thread::sleep_for(500ms);
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    client.take(rate / 10);
    std::this_thread::sleep_for(100ms);
  }
}

TEST_F(Stalls, CutsAReaderBelowTheLeastRateAndNeverOneAboveIt) {
  // The socket reports room again only once most of its send buffer has drained, which takes such a
  // reader minutes: what counts is what the reader took. The style sheets go out in large writes,
  // the health documents in small ones.
  constexpr std::string_view cut = "closing a connection whose answer moved too slowly";
  const std::string style_sheets =
      repeated("GET /assets/bootstrap/5.3.3/css/bootstrap.min.css HTTP/1.1\r\nhost: x\r\n\r\n", 50);
  const std::string health_documents = repeated(get_health, 4000);
  constexpr std::size_t twice_the_least = 2 * http::min_transfer_rate;
  std::thread style_sheet_reader(read_at, socket_, style_sheets, twice_the_least, 3s);
  read_at(socket_, health_documents, twice_the_least, 3s);
  style_sheet_reader.join();
  EXPECT_EQ(log_lines_with(cut), 0u) << process_->standard_output();

  std::thread slow_reader(read_at, socket_, health_documents, http::min_transfer_rate / 5, 3s);
  EXPECT_TRUE(wait_for_log_line(cut));
  slow_reader.join();
  EXPECT_EQ(log_lines_with(cut), 1u) << process_->standard_output();
}

TEST(SocketDirectory, RemovedWhileRunning) {
  TempDir dir;
  const std::string socket_dir = dir.file("run/kelo_indexer");
  const std::string socket = socket_dir + "/ui.sock";
  ServiceProcess service({{"--bind", socket}});
  ASSERT_TRUE(service.wait_until_accepting(socket)) << service.standard_error();
  UnixClient kept(socket);
  kept.send(get_health);
  ASSERT_TRUE(kept.read_answer());

  fs::remove_all(dir.file("run"));
  // The connection it has is still served.
  kept.send(get_health);
  const auto answer = kept.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, expected_health);
  // Nothing is made again at the stop.
  expect_orderly_stop(service, socket);
  EXPECT_FALSE(fs::exists(dir.file("run")));
  expect_silence(service);
}

TEST(SocketDirectory, SomethingElseAtThePathStaysAtTheStop) {
  TempDir dir;
  const std::string socket = dir.file("ui.sock");
  ServiceProcess service({{"--bind", socket}});
  ASSERT_TRUE(service.wait_until_accepting(socket)) << service.standard_error();
  fs::remove(socket);
  std::ofstream(socket) << "not a socket";
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait_for_exit(stop_bound), 0);
  EXPECT_TRUE(fs::is_regular_file(socket));
  expect_silence(service);
}

constexpr int descriptor_limit = 64;

// More connections than descriptors: once the service holds all it may, the last ones wait in the
// listen queue. Descriptors are handed out lowest first, so with the highest one taken, all are.
// The last connection has sent a request.
std::vector<std::unique_ptr<UnixClient>> take_every_descriptor(const ServiceProcess& service,
                                                               const std::string& socket) {
  std::vector<std::unique_ptr<UnixClient>> burst;
  for (int i = 0; i < 100; ++i) burst.push_back(std::make_unique<UnixClient>(socket));
  burst.back()->send(get_health);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!service.has_descriptor(descriptor_limit - 1) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(service.has_descriptor(descriptor_limit - 1));
  return burst;
}

// The retried accept errors are the one thing it prints, as warnings; and they show that the
// descriptors did run out.
void expect_only_descriptor_warnings(const ServiceProcess& service) {
  const std::string output = service.standard_output();
  EXPECT_NE(output.find("accept error: Too many open files"), std::string::npos);
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line.find("accept error: Too many open files; retrying in"), std::string::npos) << line;
  }
  EXPECT_EQ(service.standard_error(), "");
}

// Root without CAP_KILL (as in many containers) may not signal another user's process; that
// user may.
void signal_as(uid_t user, const ServiceProcess& service, int number) {
  ASSERT_TRUE(service.catches(number));
  const pid_t child = ::fork();
  if (child == 0) ::_exit(::setgid(user) == 0 && ::setuid(user) == 0 && ::kill(service.pid(), number) == 0 ? 0 : 1);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "could not signal as user " << user;
}

TEST(SocketDirectory, ARemovalThatFailsIsReported) {
  // The directory turns read-only while the service runs. Root may write there all the same, so
  // a root test runs the service as nobody.
  constexpr uid_t nobody = 65534;
  TempDir dir;
  const std::string socket_dir = dir.file("run");
  const std::string socket = socket_dir + "/ui.sock";
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::create_directory(socket_dir);
  fs::permissions(socket_dir, fs::perms::all);
  std::vector<std::string> args{"--bind", socket};
  std::string binary = KELO_INDEXER_UI_BINARY;
  if (::geteuid() == 0) {
    args.insert(args.begin(), {"--reuid=" + std::to_string(nobody), "--regid=" + std::to_string(nobody),
                               "--clear-groups", "--", binary});
    binary = "/usr/bin/setpriv";
  }
  ServiceProcess service({args, {{"KELO_PROC_SOCKET", dir.file("no-manager.sock")}}}, binary);
  ASSERT_TRUE(service.wait_until_accepting(socket)) << service.standard_error();
  fs::permissions(socket_dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  if (::geteuid() == 0) {
    signal_as(nobody, service, SIGTERM);
  } else {
    service.signal(SIGTERM);
  }
  EXPECT_EQ(service.wait_for_exit(stop_bound), 0);
  EXPECT_TRUE(fs::is_socket(socket));
  EXPECT_EQ(service.standard_error(),
            "Warning: failed to remove the socket file " + socket + ": Permission denied (os error 13, EACCES)\n");
  fs::permissions(socket_dir, fs::perms::all);
}

TEST(OutOfDescriptors, ServesTheOpenConnectionsAndAcceptsTheWaitingOnesLater) {
  TempDir dir;
  const std::string socket = dir.file("ui.sock");
  ServiceProcess service(ProcessOptions{{"--bind", socket}, {}, "", false, descriptor_limit});
  ASSERT_TRUE(service.wait_until_accepting(socket));
  // Caught before the socket accepts: a burst cannot take the descriptors the registration needs.
  EXPECT_TRUE(service.catches(SIGTERM));
  EXPECT_TRUE(service.catches(SIGINT));
  UnixClient kept(socket);
  kept.send(get_health);
  ASSERT_TRUE(kept.read_answer());

  auto burst = take_every_descriptor(service, socket);
  for (int i = 0; i < 5; ++i) {
    kept.send(get_health);
    const auto answer = kept.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, expected_health);
  }
  // Descriptors come free, and the waiting connection is accepted and answered (after the ones
  // queued before it, which are gone by then: how many the service held depends on its threads).
  burst.erase(burst.begin(), burst.end() - 1);
  const auto late = burst.back()->read_answer();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->body, expected_health);
  expect_health(socket);

  expect_orderly_stop(service, socket);
  expect_only_descriptor_warnings(service);
}

TEST(OutOfDescriptors, StopsInOrderWithEveryDescriptorTaken) {
  TempDir dir;
  const std::string socket = dir.file("ui.sock");
  ServiceProcess service(ProcessOptions{{"--bind", socket}, {}, "", false, descriptor_limit});
  ASSERT_TRUE(service.wait_until_accepting(socket));
  // Every accept fails at once while connections wait in the listen queue, and none goes away.
  const auto burst = take_every_descriptor(service, socket);
  expect_orderly_stop(service, socket);
  expect_only_descriptor_warnings(service);
}

}  // namespace
}  // namespace kelo::test
