// The real binary under a service manager: a listening socket handed over (socket activation),
// the readiness and stop notifications, and console lines for the journal. The test plays the
// service manager with the same descriptors, variables and datagrams systemd uses.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support/raw_http.hpp"
#include "test_support/service_process.hpp"
#include "test_support/socket_files.hpp"

namespace kelo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {
    if (fd_ < 0) throw std::runtime_error("no descriptor");
  }
  ~Descriptor() { ::close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A Unix socket of `type` bound to `path`, listening when asked, as a service manager makes it.
std::unique_ptr<Descriptor> unix_socket(const std::string& path, int type = SOCK_STREAM, bool listening = true) {
  auto socket = std::make_unique<Descriptor>(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
  const sockaddr_un address = unix_address(path);
  if (::bind(socket->get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      (listening && ::listen(socket->get(), 64) != 0)) {
    throw std::runtime_error("cannot listen on " + path);
  }
  return socket;
}

std::unique_ptr<Descriptor> tcp_listener() {
  auto socket = std::make_unique<Descriptor>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket->get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket->get(), 1) != 0) {
    throw std::runtime_error("cannot listen on the loopback address");
  }
  return socket;
}

// The service manager's end of NOTIFY_SOCKET: a datagram socket at a path, or with a name that
// begins with "@" in the abstract namespace.
class NotifySocket {
 public:
  explicit NotifySocket(std::string name)
      : name_(std::move(name)), socket_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address = unix_address(name_);
    if (name_[0] == '@') address.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
    if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      throw std::runtime_error("cannot bind " + name_);
    }
  }
  const std::string& name() const { return name_; }

  // The next datagram; nothing when none comes within `limit`.
  std::optional<std::string> receive(std::chrono::milliseconds limit = 10s) {
    pollfd ready{socket_.get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    char buffer[4096];
    const ssize_t length = ::recv(socket_.get(), buffer, sizeof buffer, 0);
    if (length < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(length));
  }

 private:
  std::string name_;
  Descriptor socket_;
};

TEST(LifecycleSocketActivation, ServesTheHandedOverSocketAndLeavesItToTheManager) {
  TempDir dir;
  const std::string socket = dir.file("ui.sock");
  const auto listener = unix_socket(socket);
  const auto file = file_id(socket);
  NotifySocket manager(dir.file("notify"));
  // Connections made while no service runs wait in the socket's queue, before the first run and
  // between two runs; each run answers those that waited for it.
  for (int run = 0; run < 2; ++run) {
    UnixClient waiting(socket);
    waiting.send(get_health);
    ServiceProcess service(ProcessOptions{.args = {"--bind", dir.file("not-used.sock")},
                                          .env = {{"NOTIFY_SOCKET", manager.name()}},
                                          .handed_over_socket = listener->get()});
    EXPECT_EQ(manager.receive(), "READY=1\nSTATUS=listening on " + socket);
    const auto answer = waiting.read_answer();
    ASSERT_TRUE(answer) << service.standard_error();
    EXPECT_EQ(answer->body, expected_health);
    service.signal(SIGTERM);
    EXPECT_EQ(manager.receive(), "STOPPING=1");
    EXPECT_EQ(service.wait_for_exit(), 0);
    EXPECT_EQ(service.standard_output() + service.standard_error(), "");
    // The socket's file is the manager's: neither replaced nor removed, and no other one made.
    EXPECT_EQ(file_id(socket), file);
    EXPECT_FALSE(fs::exists(dir.file("not-used.sock")));
  }
}

TEST(LifecycleSocketActivation, RefusesWhatIsNotOneListeningUnixStreamSocket) {
  TempDir dir;
  const auto listening = unix_socket(dir.file("ui.sock"));
  const auto not_listening = unix_socket(dir.file("bound.sock"), SOCK_STREAM, false);
  const auto datagram = unix_socket(dir.file("datagram.sock"), SOCK_DGRAM, false);
  const auto tcp = tcp_listener();
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  const Descriptor pipe_read(pipe_ends[0]), pipe_write(pipe_ends[1]);
  const std::string handed_over = "Error: the socket handed over by the service manager (descriptor 3) ";
  struct Case {
    int fd;
    std::map<std::string, std::optional<std::string>> env;
    std::string error;  // the start of standard error
  };
  const Case cases[] = {
      {listening->get(),
       {{"LISTEN_FDS", "2"}},
       "Error: the service manager handed over 2 sockets (LISTEN_FDS), and this service listens on exactly one: "},
      {listening->get(), {{"LISTEN_FDS", "0"}}, "Error: the service manager handed over 0 sockets (LISTEN_FDS)"},
      {listening->get(), {{"LISTEN_FDS", "one"}}, "Error: LISTEN_FDS is not a number of descriptors: \"one\": "},
      {listening->get(),
       {{"LISTEN_FDS", std::nullopt}},
       "Error: LISTEN_PID names this process, but LISTEN_FDS is not set: "},
      {listening->get(), {{"LISTEN_PID", "12ab"}}, "Error: LISTEN_PID is not a process id: \"12ab\": "},
      {not_listening->get(), {}, handed_over + "is not listening: "},
      {datagram->get(), {}, handed_over + "is not a stream socket: "},
      {tcp->get(), {}, handed_over + "is not a Unix-domain socket: "},
      {pipe_read.get(), {}, handed_over + "is not a socket: "},
  };
  for (const auto& c : cases) {
    const auto run = run_to_exit(
        ProcessOptions{.args = {"--bind", dir.file("never.sock")}, .env = c.env, .handed_over_socket = c.fd});
    EXPECT_EQ(run.status, 1) << c.error;
    EXPECT_THAT(run.err, StartsWith(c.error));
    EXPECT_EQ(run.out, "") << c.error;
    EXPECT_FALSE(fs::exists(dir.file("never.sock"))) << c.error;
  }
}

TEST(LifecycleSocketActivation, SocketsForAnotherProcessAreNotItsOwn) {
  // A child of a socket-activated process may inherit the variables, naming its parent; and
  // without LISTEN_PID nothing is handed over. Either way the service binds its own socket.
  TempDir dir;
  const auto listener = unix_socket(dir.file("manager.sock"));
  const std::map<std::string, std::optional<std::string>> environments[] = {
      {{"LISTEN_PID", "1"}},
      {{"LISTEN_PID", std::nullopt}},
  };
  for (const auto& env : environments) {
    const std::string socket = dir.file("own.sock");
    ServiceProcess service(
        ProcessOptions{.args = {"--bind", socket}, .env = env, .handed_over_socket = listener->get()});
    ASSERT_TRUE(service.wait_until_accepting(socket)) << service.standard_error();
    EXPECT_EQ(round_trip(socket, get_health)->body, expected_health);
    service.signal(SIGTERM);
    EXPECT_EQ(service.wait_for_exit(), 0);
    EXPECT_FALSE(fs::exists(socket));
  }
}

TEST(LifecycleReadiness, ReadyOnceAcceptingAndStoppingAtTheStop) {
  TempDir dir;
  const std::string socket = dir.file("ui.sock");
  const std::string names[] = {dir.file("notify"), "@kelo-notify-" + std::to_string(::getpid())};
  for (const auto& name : names) {
    NotifySocket manager(name);
    ServiceProcess service(ProcessOptions{.args = {"--bind", socket}, .env = {{"NOTIFY_SOCKET", name}}});
    EXPECT_EQ(manager.receive(), "READY=1\nSTATUS=listening on " + socket) << name;
    // Ready means accepting: the first request after the notification is answered.
    const auto answer = round_trip(socket, get_health);
    ASSERT_TRUE(answer) << name;
    EXPECT_EQ(answer->body, expected_health);
    service.signal(SIGTERM);
    EXPECT_EQ(manager.receive(), "STOPPING=1") << name;
    EXPECT_EQ(service.wait_for_exit(), 0) << name;
    EXPECT_EQ(manager.receive(100ms), std::nullopt) << name;
  }
}

TEST(LifecycleReadiness, AManagerThatIsNotThereChangesNothing) {
  TempDir dir;
  const std::string socket = dir.file("ui.sock");
  for (const std::string& name : {dir.file("nobody"), std::string("relative"), std::string("@")}) {
    ServiceProcess service(ProcessOptions{.args = {"--bind", socket}, .env = {{"NOTIFY_SOCKET", name}}});
    ASSERT_TRUE(service.wait_until_accepting(socket)) << name << ": " << service.standard_error();
    service.signal(SIGTERM);
    EXPECT_EQ(service.wait_for_exit(), 0) << name;
    EXPECT_EQ(service.standard_output() + service.standard_error(), "") << name;
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs the service with its connections' events on the console and a descriptor limit that a
// burst of connections reaches, sends it a request it refuses (a debug line) and such a burst (a
// warning), and gives back the console lines once both have been written.
std::vector<std::string> refusal_and_exhaustion_lines(ProcessOptions options) {
  TempDir dir;
  const std::string socket = dir.file("ui.sock");
  options.args = {"--bind", socket};
  options.env.emplace("KELO_LOG", "kelo_indexer_ui::http=debug");
  options.open_files_limit = 64;
  ServiceProcess service(options);
  EXPECT_TRUE(service.wait_until_accepting(socket)) << service.standard_error();
  EXPECT_EQ(round_trip(socket, "GET /health HTTP/1.1\r\nhost: x\r\nx-note: one\r\n two\r\n\r\n")->status, 400);
  {
    std::vector<std::unique_ptr<UnixClient>> burst;
    for (int i = 0; i < 100; ++i) burst.push_back(std::make_unique<UnixClient>(socket));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (service.standard_output().find("accept error") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
  }
  return lines_of(service.standard_output());
}

TEST(LifecycleJournal, LinesForTheJournalBeginWithTheirPriorityAndCarryNothingElse) {
  const auto lines = refusal_and_exhaustion_lines(ProcessOptions{.output_is_journal = true});
  EXPECT_THAT(lines, testing::Contains("<7>debug kelo_indexer_ui::http: refused a request with 400 Bad Request: a "
                                       "folded field line"));
  EXPECT_THAT(lines, testing::Contains(StartsWith(
                         "<4>warning kelo_indexer_ui::http: accept error: Too many open files; retrying in ")));
  for (const auto& line : lines) {
    // No time of its own and no colour: the journal keeps the time and shows the priority.
    EXPECT_THAT(line, testing::MatchesRegex("<[0-7]>[a-z]+ kelo_indexer_ui::http: .*")) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  }
}

TEST(LifecycleJournal, ErrorsAndWarningsOnStandardErrorCarryTheirPriority) {
  TempDir dir;
  // A start that fails: the socket's directory would have to be made inside a regular file.
  const std::string in_the_way = dir.file("file");
  std::ofstream(in_the_way) << "x";
  const Finished failed = run_to_exit({.args = {"--bind", in_the_way + "/ui.sock"}, .error_output_is_journal = true});
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.err, StartsWith("<3>Error: "));
  EXPECT_EQ(failed.err.find('\n'), failed.err.size() - 1) << failed.err;

  // A takeover of a path a running instance answers on.
  const std::string socket = dir.file("ui.sock");
  ServiceProcess first({.args = {"--bind", socket}});
  ASSERT_TRUE(first.wait_until_accepting(socket));
  ServiceProcess second({.args = {"--bind", socket}, .error_output_is_journal = true});
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (second.standard_error().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_THAT(second.standard_error(), StartsWith("<4>Warning: a running instance answered on " + socket));
  first.signal(SIGTERM);
  second.signal(SIGTERM);
  EXPECT_EQ(first.wait_for_exit(), 0);
  EXPECT_EQ(second.wait_for_exit(), 0);
}

TEST(LifecycleJournal, AnotherStreamKeepsTheTerminalsLines) {
  // JOURNAL_STREAM set, as it stays in the children of a service, while the output goes elsewhere.
  TempDir elsewhere;
  struct stat status {};
  ASSERT_EQ(::stat(elsewhere.path().c_str(), &status), 0);
  const std::string stream = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
  const auto lines = refusal_and_exhaustion_lines(ProcessOptions{.env = {{"JOURNAL_STREAM", stream}}});
  ASSERT_THAT(lines, testing::Contains(HasSubstr("refused a request with 400 Bad Request: a folded field line")));
  for (const auto& line : lines) {
    EXPECT_THAT(line, testing::ContainsRegex("^[0-9]{4}-[0-9]{2}-[0-9]{2}T")) << line;
    EXPECT_NE(line.find('\x1b'), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace kelo::test
