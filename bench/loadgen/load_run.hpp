#pragma once

// Keep-alive load: N connections spread over T threads, each thread with its own io_context. Every
// connection sends one request, waits for the complete answer and sends the next (no pipelining),
// through a warm-up and then a measured window.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bench/loadgen/latency_histogram.hpp"
#include "bench/loadgen/target.hpp"

namespace kelo::bench {

struct LoadSettings {
  Target target;
  std::string request;  // the bytes of one request
  unsigned connections = 1;
  unsigned threads = 1;
  std::chrono::milliseconds warmup{1000};
  std::chrono::milliseconds duration{5000};
  std::optional<std::size_t> expected_body_size;  // an answer with another body size is an error
  std::vector<int> server_pids;                   // processes whose CPU time the window counts
};

struct LoadResult {
  std::uint64_t answers = 0;       // complete 200 answers within the measured window
  std::uint64_t answer_bytes = 0;  // their heads and bodies
  std::uint64_t errors = 0;        // over the whole run: other statuses, bad answers, broken connections
  std::uint64_t reconnects = 0;    // connections the server closed between answers, opened again
  unsigned connected = 0;          // connections that opened at the start
  double seconds = 0;              // the measured window
  double cpu_seconds = 0;          // this process's user and system time within it
  double server_cpu_seconds = 0;   // the server processes' user and system time within it
  LatencyHistogram latency;        // from the request's first byte written to the answer's last read

  double requests_per_second() const { return seconds > 0 ? static_cast<double>(answers) / seconds : 0; }
  // Of the time the load threads had: near 1 means the client, not the server, set the pace.
  double cpu_share(unsigned threads) const { return seconds > 0 ? cpu_seconds / (seconds * threads) : 0; }
};

LoadResult run_load(const LoadSettings& settings);

}  // namespace kelo::bench
