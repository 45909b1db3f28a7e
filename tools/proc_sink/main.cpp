// The development process manager: prints the `logs.insert` records it receives, one line each,
// until SIGINT or SIGTERM.

#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "common/console_log.hpp"
#include "http_server/latched_event.hpp"
#include "http_server/serve_until_signal.hpp"
#include "http_server/worker_pool.hpp"
#include "kelo_proc_sdk/socket.hpp"
#include "tools/json_rpc/json_rpc_handler.hpp"
#include "tools/proc_sink/sink_methods.hpp"

namespace {

namespace asio = boost::asio;

// 1 MiB, passed to the server below as its limit on a request body.
constexpr std::size_t max_body_bytes = 1024 * 1024;

}  // namespace

int main(int argc, char** argv) {
  // Otherwise writing to a client that has closed its end could kill the process; with the signal
  // ignored the write fails with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);

  CLI::App app{"Development process manager: prints the log records sent to it", "kelo_proc_sink"};
  std::optional<std::string> bind;
  app.add_option("--bind", bind, "Socket path (default: kelo_proc/rpc.sock under the socket directory)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help through this exception too; exit prints the text and gives the matching
    // exit code, 0 for help.
    return app.exit(e);
  }
  const std::string path = bind ? *bind : kelo::proc::default_path();
  // Warnings and errors of the HTTP server it runs, such as an exception that escaped a task.
  kelo::install_console_log_from_environment(std::cerr);

  asio::io_context main_context(1);
  kelo::http::WorkerPool workers(2);

  const auto handler = std::make_shared<const kelo::tools::JsonRpcHandler>(kelo::sink::sink_methods(std::cout),
                                                                           kelo::tools::Batches::refused);
  const kelo::http::ConnectionLimits limits{.max_body_bytes = max_body_bytes};
  const auto stop = std::make_shared<kelo::http::LatchedEvent>(main_context.get_executor());
  std::optional<kelo::http::OsError> error;
  std::exception_ptr failure;
  // The lambdas hold references to path, failure and error, which must outlive run below. The
  // completion handler just stores the outcome, to be reported after the shutdown.
  asio::co_spawn(
      main_context,
      kelo::http::serve_until_signal(path, workers, handler, limits, stop,
                                     [&path] { std::cerr << "kelo_proc_sink: listening on " << path << std::endl; }),
      [&](std::exception_ptr e, std::optional<kelo::http::OsError> result) {
        failure = e;
        error = std::move(result);
      });
  // Runs the coroutine on this thread and returns once the context has no work left.
  main_context.run();

  // The flush follows the stop, so that it includes what was written up to then.
  workers.stop();
  std::cout.flush();
  if (failure) {
    // Rethrowing is the way to get at the message inside an exception_ptr.
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      std::cerr << "Error: " << e.what() << std::endl;
    }
    return 1;
  }
  // The server's other way to fail: an error returned as a value, with the same exit code 1.
  if (error) {
    std::cerr << "Error: " << error->describe() << std::endl;
    return 1;
  }
  std::cerr << "kelo_proc_sink: stopped" << std::endl;
  return 0;
}
