// KeloLogger: what log() costs its caller, and how fast batches reach a local process manager.
//
// The shipping run comes first and is the only time a manager listens on the socket, so the
// batches that the log() runs cut at the threshold are dropped at the probe and do not load it.

#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "kelo_proc_sdk/logger.hpp"
#include "test_support/fake_manager.hpp"
#include "test_support/runtime.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using kelo::proc::KeloLogger;
using kelo::test::FakeManager;
using kelo::test::Runtime;

constexpr int runtime_threads = 4;
constexpr int manager_threads = 2;
constexpr std::size_t shipped_records = 100'000;

Runtime* runtime = nullptr;
std::string socket_path;
std::shared_ptr<KeloLogger> idle_logger;  // no manager behind it

const std::string message = "listening on /home/op/kelo/var/sockets/kelo_indexer/ui.sock";

// From the first log() until the manager has read the last record. The threshold cuts batches of
// 500 as the records come, so up to 200 batches are on their way at once; the flush takes what
// is left.
void ship_records(benchmark::State& state) {
  for (auto _ : state) {
    FakeManager manager(socket_path, FakeManager::answer_ok(), manager_threads);
    auto logger = runtime->run(KeloLogger::create(runtime->executor(), "kelo_indexer_ui"));
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < shipped_records; ++i) logger->log("load", message, {});
    runtime->run(logger->flush());
    if (!manager.wait_for_requests(shipped_records, std::chrono::seconds(600))) {
      state.SkipWithError("records went missing");
      return;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(elapsed.count());
    state.counters["records_per_second"] = static_cast<double>(shipped_records) / elapsed.count();
  }
}
BENCHMARK(ship_records)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The caller's cost only. The benchmark's own threads stand for the service's: log() needs the
// runtime just to start a shipping run on it every 500 records.
void log_call(benchmark::State& state) {
  for (auto _ : state) idle_logger->log("startup", message, {});
}
BENCHMARK(log_call)->Threads(1)->Threads(8)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  kelo::test::TempDir dir;
  socket_path = dir.file("pm.sock");
  setenv("KELO_PROC_SOCKET", socket_path.c_str(), 1);  // before any runtime thread reads it
  {
    Runtime shared(runtime_threads);
    runtime = &shared;
    idle_logger = shared.run(KeloLogger::create(shared.executor(), "kelo_indexer_ui"));
    benchmark::AddCustomContext("runtime_threads", std::to_string(runtime_threads));
    benchmark::AddCustomContext("manager_threads", std::to_string(manager_threads));
    benchmark::RunSpecifiedBenchmarks();
    idle_logger.reset();
    runtime = nullptr;
  }
  benchmark::Shutdown();
  return 0;
}
