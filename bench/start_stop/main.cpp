// kelo_start_stop_timer: how long a server takes to start and to stop. Each run starts the
// program, polls its socket until a connection succeeds (exec to accepting) and its first answer
// to GET /health is complete, waits a moment, sends SIGTERM and waits for the exit.
//
//   kelo_start_stop_timer --socket PATH [--runs N] [--settle-ms MS] [--json] -- PROGRAM [ARGS...]
//
// The program inherits the environment, so the caller decides which process manager it reaches.
// Exit status 1 when a run failed (no answer within 10 s, or an exit status other than 0).

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/common/answer_reader.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using kelo::bench::AnswerReader;

// Measured from the spawn and checked between connection attempts while the socket does not accept
// yet.
constexpr auto start_limit = std::chrono::seconds(10);
// The pause between attempts limits how finely the start is timed; it is short so that it adds
// little to a start of a few milliseconds.
constexpr auto poll_pause = std::chrono::microseconds(50);

// The first two times both count from the spawn, so first_answer_ms includes accepting_ms; stop_ms
// counts from just before SIGTERM.
struct RunTimes {
  double accepting_ms;
  double first_answer_ms;
  double stop_ms;
};

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Returns a connected descriptor that the caller must close, or -1 for whatever reason the attempt
// failed. A socket file that does not exist yet and one nobody listens on look the same to the
// polling loop.
int try_connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Sends one request and feeds each read to the same reader, which keeps its place between calls,
// so the answer may arrive in pieces. A connection closed early, a malformed answer and a status
// other than 200 all count as no answer.
bool health_answered(int fd) {
  constexpr std::string_view request = "GET /health HTTP/1.1\r\nhost: localhost\r\n\r\n";
  if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return false;
  AnswerReader reader;
  std::array<char, 4096> buffer;
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) return false;
    std::size_t used = 0;
    const auto progress = reader.feed({buffer.data(), static_cast<std::size_t>(n)}, used);
    if (progress == AnswerReader::Progress::malformed) return false;
    if (progress == AnswerReader::Progress::complete) return reader.status() == 200;
  }
}

// WNOHANG makes waitpid return 0 at once while the child still runs, so the polling loop is not
// held up.
bool has_exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

std::optional<RunTimes> time_one_run(const std::vector<std::string>& command, const std::string& socket_path,
                                     std::chrono::milliseconds settle) {
  // posix_spawnp wants a null-terminated array of non-const pointers. They point into the strings
  // of `command`, which must stay unchanged until the call returns.
  std::vector<char*> argv;
  for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const auto spawned = Clock::now();
  pid_t pid = 0;
  // Searches PATH for the program and returns an error number itself instead of setting errno. The
  // clock was read before this call, so the spawn counts towards the start.
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::cerr << "kelo_start_stop_timer: cannot start " << command[0] << std::endl;
    return std::nullopt;
  }
  int fd = -1;
  while ((fd = try_connect(socket_path)) < 0) {
    if (has_exited(pid) || Clock::now() - spawned > start_limit) {
      std::cerr << "kelo_start_stop_timer: " << socket_path << " never accepted" << std::endl;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(poll_pause);
  }
  // A connect succeeds as soon as the connection is queued on the listening socket, so this moment
  // marks the start of listening, even if the program has not called accept yet.
  const auto accepting = Clock::now();
  const bool answered = health_answered(fd);
  const auto first_answer = Clock::now();
  ::close(fd);

  // Lets the server come to rest, so that the stop time is not mixed with work left over from the
  // start.
  std::this_thread::sleep_for(settle);
  const auto stopping = Clock::now();
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const auto exited = Clock::now();
  // Checked only after the child has been stopped and waited for, so a server that did not answer
  // is not left running into the next run. A program that SIGTERM kills outright did not exit by
  // itself: WIFEXITED is false and the run fails.
  if (!answered || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "kelo_start_stop_timer: " << (answered ? "exit status was not 0" : "no answer to GET /health")
              << std::endl;
    return std::nullopt;
  }
  return RunTimes{ms_between(spawned, accepting), ms_between(spawned, first_answer), ms_between(stopping, exited)};
}

// Takes its own copy because it sorts. An even count has two middle values and the median is their
// mean: 1, 2, 3 and 10 give 2.5. Without values the result is null, not zeros that would look like
// measurements.
nlohmann::json summary(std::vector<double> values) {
  if (values.empty()) return nullptr;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {{"median", median}, {"min", values.front()}, {"max", values.back()}};
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Times a server from exec to accepting and from SIGTERM to exit", "kelo_start_stop_timer"};
  std::string socket_path;
  unsigned runs = 20;
  unsigned settle_ms = 100;
  bool json = false;
  std::vector<std::string> command;
  app.add_option("--socket", socket_path, "the socket the program listens on")->required();
  app.add_option("--runs", runs, "runs")->check(CLI::PositiveNumber)->capture_default_str();
  app.add_option("--settle-ms", settle_ms, "time between the first answer and SIGTERM")->capture_default_str();
  app.add_flag("--json", json, "print the result as one JSON object");
  app.add_option("command", command, "the program and its arguments, after --")->required();
  CLI11_PARSE(app, argc, argv);

  std::vector<double> accepting, first_answer, stop;
  unsigned failed = 0;
  for (unsigned i = 0; i < runs; ++i) {
    const auto times = time_one_run(command, socket_path, std::chrono::milliseconds(settle_ms));
    // A failed run adds to none of the three lists, so they stay equally long and the summaries
    // cover successful runs only.
    if (!times) {
      ++failed;
      continue;
    }
    accepting.push_back(times->accepting_ms);
    first_answer.push_back(times->first_answer_ms);
    stop.push_back(times->stop_ms);
  }

  const nlohmann::json report = {{"runs", runs},
                                 {"failed", failed},
                                 {"exec_to_accepting_ms", summary(accepting)},
                                 {"exec_to_first_answer_ms", summary(first_answer)},
                                 {"sigterm_to_exit_ms", summary(stop)}};
  if (json) {
    std::cout << report.dump() << std::endl;
  } else {
    for (const char* name : {"exec_to_accepting_ms", "exec_to_first_answer_ms", "sigterm_to_exit_ms"}) {
      const auto& s = report[name];
      // Happens when every run failed; the count below is then the whole report.
      if (s.is_null()) continue;
      fmt::print("{:<24} median {:.2f}   min {:.2f}   max {:.2f}\n", name, s["median"].get<double>(),
                 s["min"].get<double>(), s["max"].get<double>());
    }
    fmt::print("{} runs, {} failed\n", runs, failed);
  }
  return failed == 0 ? 0 : 1;
}
