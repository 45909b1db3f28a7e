// The service body while every worker thread is busy: SIGTERM stops it all the same, since the
// signal, the records and the accept loop run on the shell's own thread, never queued behind the
// requests on the workers.

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "kelo_indexer_ui/serve.hpp"
#include "test_support/raw_http.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"

namespace kelo::ui {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

bool accepts(const std::string& socket, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      test::UnixClient probe(socket);
      return true;
    } catch (const std::runtime_error&) {
      std::this_thread::sleep_for(5ms);
    }
  }
  return false;
}

TEST(ServeStop, HonouredWhileEveryWorkerIsBusy) {
  test::TempDir dir;
  const test::ScopedEnv no_manager("KELO_PROC_SOCKET", dir.file("no-manager.sock"));
  const std::string socket = dir.file("ui.sock");

  constexpr unsigned threads = 2;
  http::WorkerPool workers(threads);
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  for (unsigned i = 0; i < threads; ++i) asio::post(workers.next_context(), [released] { released.wait(); });

  asio::io_context shell_context(1);
  std::promise<bool> stopped_in_order;
  asio::co_spawn(shell_context, run_serve(socket, PageSettings{}, http::ListenEnvironment{}, workers),
                 [&](std::exception_ptr escaped, std::optional<http::OsError> error) {
                   stopped_in_order.set_value(!escaped && !error);
                   shell_context.stop();
                 });
  std::thread shell([&] { shell_context.run(); });

  auto outcome = stopped_in_order.get_future();
  const bool accepting = accepts(socket, 10s);
  EXPECT_TRUE(accepting) << "the start waited for the busy workers";
  // To the shell's thread, which registered for it (the kernel hands a signal sent to the process
  // to any of its threads).
  const bool stopped = accepting && ::pthread_kill(shell.native_handle(), SIGTERM) == 0 &&
                       outcome.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(stopped) << "the stop waited for the busy workers";

  release.set_value();
  if (!stopped) asio::post(shell_context, [&] { shell_context.stop(); });
  shell.join();
  workers.stop();
  if (stopped) EXPECT_TRUE(outcome.get());
}

}  // namespace
}  // namespace kelo::ui
