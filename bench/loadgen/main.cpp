// kelo_loadgen: HTTP/1.1 keep-alive load over a Unix-domain socket or TCP, or a number of idle
// keep-alive connections held open (--hold) until SIGINT or SIGTERM.
//
// Exit status: 0 when every answer was a complete 200 (of the expected size), 1 otherwise or when
// no answer came, 2 for a usage error.

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/common/usable_cores.hpp"
#include "bench/loadgen/hold_connections.hpp"
#include "bench/loadgen/load_run.hpp"
#include "common/open_files_limit.hpp"

namespace {

using namespace kelo::bench;

// A share of the threads' time above this means the client set the pace, not the server.
constexpr double client_bound_share = 0.9;

// "250ms", "1.5s" or a bare number of seconds.
std::optional<std::chrono::milliseconds> parse_duration(std::string text) {
  // Milliseconds per unit of the number; a text without a suffix counts as seconds.
  double scale = 1000;
  // "ms" is tested first because "250ms" also ends in "s": taken as seconds it would leave "250m",
  // which the check below refuses.
  if (text.ends_with("ms")) {
    scale = 1;
    text.resize(text.size() - 2);
  } else if (text.ends_with("s")) {
    text.resize(text.size() - 1);
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so `end` has to reach the end of the
  // text: "5x" and "1 s" are refused, and so is a negative number.
  if (error != std::errc{} || end != text.data() + text.size() || text.empty() || value < 0) return std::nullopt;
  // Adding 0.5 before the cast rounds to the nearest millisecond: "1.5s" gives 1500 and "0.3ms"
  // gives 0, which main accepts as a warm-up but not as the measured window.
  return std::chrono::milliseconds(static_cast<long long>(value * scale + 0.5));
}

double microseconds(std::uint64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1000.0; }

// Builds the one report behind both output forms. print_result looks these keys up through a const
// reference, where nlohmann::json leaves a missing key undefined, so a key renamed here must be
// renamed there too.
nlohmann::json result_json(const LoadSettings& settings, const std::string& path, const LoadResult& result) {
  const LatencyHistogram& latency = result.latency;
  // For example, 9.5 CPU seconds in a 5 s window on 2 threads give 9.5 / (5 * 2) = 0.95, which
  // reaches the limit and sets client_bound.
  const double share = result.cpu_share(settings.threads);
  // Quotients whose divisor can be zero fall back to 0, so a run without answers still yields a
  // report. A megabyte is a million bytes here: 50,000,000 bytes in 5 s are 10 MB/s. Two server
  // CPU seconds over 1,000,000 answers are 2 µs per answer.
  return {
      {"target", settings.target.describe()},
      {"path", path},
      {"connections", settings.connections},
      {"connected", result.connected},
      {"threads", settings.threads},
      {"seconds", result.seconds},
      {"answers", result.answers},
      {"requests_per_second", result.requests_per_second()},
      {"mb_per_second", result.seconds > 0 ? static_cast<double>(result.answer_bytes) / result.seconds / 1e6 : 0},
      {"errors", result.errors},
      {"reconnects", result.reconnects},
      {"latency_us",
       {{"p50", microseconds(latency.quantile(0.5))},
        {"p90", microseconds(latency.quantile(0.9))},
        {"p99", microseconds(latency.quantile(0.99))},
        {"p999", microseconds(latency.quantile(0.999))},
        {"max", microseconds(latency.max())},
        {"mean", latency.mean() / 1000.0}}},
      {"cpu_seconds", result.cpu_seconds},
      {"server_cpu_seconds", result.server_cpu_seconds},
      {"server_cpu_us_per_answer",
       result.answers > 0 ? result.server_cpu_seconds * 1e6 / static_cast<double>(result.answers) : 0},
      {"cpu_share", share},
      {"client_bound", share >= client_bound_share},
  };
}

void print_result(const nlohmann::json& r) {
  const auto& l = r["latency_us"];
  fmt::print("{} GET {}: {} connections ({} open) on {} threads, {:.2f} s measured\n", r["target"].get<std::string>(),
             r["path"].get<std::string>(), r["connections"].get<unsigned>(), r["connected"].get<unsigned>(),
             r["threads"].get<unsigned>(), r["seconds"].get<double>());
  fmt::print("  requests/s  {:.0f}\n", r["requests_per_second"].get<double>());
  fmt::print("  MB/s        {:.1f}\n", r["mb_per_second"].get<double>());
  fmt::print("  answers     {}   errors {}   reconnects {}\n", r["answers"].get<std::uint64_t>(),
             r["errors"].get<std::uint64_t>(), r["reconnects"].get<std::uint64_t>());
  fmt::print("  latency µs  p50 {:.1f}   p90 {:.1f}   p99 {:.1f}   p99.9 {:.1f}   max {:.1f}\n", l["p50"].get<double>(),
             l["p90"].get<double>(), l["p99"].get<double>(), l["p999"].get<double>(), l["max"].get<double>());
  fmt::print("  client CPU  {:.0f}% of its threads' time\n", 100 * r["cpu_share"].get<double>());
  // Left out at zero, so a run with no server CPU time counted does not show a cost of 0.00 µs.
  if (r["server_cpu_seconds"].get<double>() > 0) {
    fmt::print("  server CPU  {:.2f} µs per answer\n", r["server_cpu_us_per_answer"].get<double>());
  }
  if (r["client_bound"].get<bool>()) {
    fmt::print("  client-bound: the load generator, not the server, set this rate\n");
  }
}

int hold(const Target& target, const std::string& request, unsigned count) {
  // Blocked before any thread exists, so the signals wait here for sigwait.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Declared before `held` and therefore destroyed after it: the sockets must not outlive the
  // context they belong to.
  boost::asio::io_context context;
  const HeldConnections held = hold_connections(context, target, request, count);
  fmt::print("holding {} connections, {} errors\n", held.sockets.size(), held.errors);
  // Standard output to a pipe or file is fully buffered, so without the flush a waiting script
  // would not see this line until the process ends.
  std::fflush(stdout);
  int received = 0;
  // `held` stays in scope during this wait, which keeps the connections open. A signal that
  // arrived while they were being opened is still pending and ends the wait at once.
  sigwait(&stop_signals, &received);
  return held.errors == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Writing to a connection the server has closed then fails with an error that can be counted,
  // instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Ten thousand held connections need more descriptors than the usual soft limit.
  kelo::raise_open_files_limit();

  CLI::App app{"HTTP/1.1 keep-alive load generator", "kelo_loadgen"};
  std::string unix_path, tcp_target, path = "/health", warmup_text = "1s", duration_text = "5s";
  unsigned connections = 1, threads = 0;
  std::optional<std::size_t> expected_body;
  std::vector<std::string> headers;
  std::vector<int> server_pids;
  bool json = false, hold_mode = false;
  auto* unix_option = app.add_option("--unix", unix_path, "Unix-domain socket to load");
  auto* tcp_option = app.add_option("--tcp", tcp_target, "numeric HOST:PORT to load instead");
  unix_option->excludes(tcp_option);
  app.add_option("--path", path, "request path")->capture_default_str();
  app.add_option("--connections", connections, "connections, each sending requests back to back")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("--threads", threads, "load threads (default: one per usable core, at most one per connection)");
  app.add_option("--warmup", warmup_text, "time before the measured window (e.g. 500ms, 1s)")->capture_default_str();
  app.add_option("--duration", duration_text, "measured window")->capture_default_str();
  app.add_option("--expect-body", expected_body, "body size every answer must have");
  app.add_option("--header", headers, "a request header line, NAME: VALUE (repeatable)");
  app.add_option("--server-pid", server_pids, "a server process whose CPU time per answer to report (repeatable)");
  app.add_flag("--json", json, "print the result as one JSON object");
  app.add_flag("--hold", hold_mode, "open the connections, one answer each, and hold them until SIGINT or SIGTERM");
  try {
    app.parse(argc, argv);
    // excludes() refuses both options together; this check also catches neither. ValidationError
    // is a ParseError, so the handler below reports it like any other usage error.
    if (unix_option->count() + tcp_option->count() != 1) throw CLI::ValidationError("name a --unix or a --tcp target");
  } catch (const CLI::ParseError& e) {
    // exit() prints the help or the error text and returns 0 for --help. Its other codes are
    // folded into the 2 promised for usage errors.
    return app.exit(e) == 0 ? 0 : 2;
  }

  LoadSettings settings;
  if (!unix_path.empty()) {
    settings.target.unix_path = unix_path;
  } else if (!parse_tcp_target(tcp_target, settings.target)) {
    std::cerr << "kelo_loadgen: not a numeric HOST:PORT: " << tcp_target << "\n";
    return 2;
  }
  const auto warmup = parse_duration(warmup_text);
  const auto duration = parse_duration(duration_text);
  if (!warmup || !duration || duration->count() == 0) {
    std::cerr << "kelo_loadgen: durations look like 500ms, 1s or 2.5s\n";
    return 2;
  }
  // HTTP/1.1 requires a host field, so one is sent even over a Unix-domain socket, where the name
  // plays no part in connecting.
  settings.request = "GET " + path + " HTTP/1.1\r\nhost: localhost\r\n";
  for (const std::string& header : headers) {
    // A line break inside the text would end this header line early and turn the rest into further
    // lines of the request, even the blank one that ends the head.
    if (header.find_first_of("\r\n") != std::string::npos || header.find(':') == std::string::npos) {
      std::cerr << "kelo_loadgen: not a header line: " << header << "\n";
      return 2;
    }
    settings.request += header + "\r\n";
  }
  settings.request += "\r\n";
  // Holding needs only the target, the request and the count; the durations have been checked by
  // now but are not used.
  if (hold_mode) return hold(settings.target, settings.request, connections);

  settings.connections = connections;
  // A thread without a connection would have nothing to do, yet would count in cpu_share's divisor
  // and lower the share. With 4 connections and 16 usable cores this gives 4 threads, and
  // --threads 8 with 2 connections gives 2.
  settings.threads = std::min(connections, threads > 0 ? threads : usable_cores());
  settings.warmup = *warmup;
  settings.duration = *duration;
  settings.expected_body_size = expected_body;
  settings.server_pids = server_pids;

  const LoadResult result = run_load(settings);
  const nlohmann::json report = result_json(settings, path, result);
  if (json) {
    std::cout << report.dump() << std::endl;
  } else {
    print_result(report);
  }
  return result.errors == 0 && result.answers > 0 ? 0 : 1;
}
