// The entry: builds the runtime, runs the service body on the main thread, and turns its outcome
// into the exit status (0 stopped in order, 1 error, 2 usage, 101 fatal).

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "common/console_log.hpp"
#include "common/stderr_line.hpp"
#include "http_server/inherited_listener.hpp"
#include "http_server/worker_pool.hpp"
#include "kelo_indexer_ui/cli.hpp"
#include "kelo_indexer_ui/fatal_error.hpp"
#include "kelo_indexer_ui/serve.hpp"

namespace {

namespace asio = boost::asio;
using namespace kelo::ui;
namespace http = kelo::http;

[[noreturn]] void fatal(const std::string& message) {
  kelo::write_stderr_line(kelo::LinePriority::error, message);
  std::exit(fatal_exit_status);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // Taken while this is the only thread, since it changes the environment the others read.
  http::ListenEnvironment handed_over = http::take_listen_environment();

  std::unique_ptr<http::WorkerPool> runtime;
  try {
    runtime = std::make_unique<http::WorkerPool>();
  } catch (const std::exception& e) {
    fatal(std::string("Failed building the Runtime: ") + e.what());
  }

  auto parsed =
      parse_command_line({const_cast<const char* const*>(argv), static_cast<std::size_t>(argc)}, std::cout, std::cerr);
  if (const int* status = std::get_if<int>(&parsed)) {
    std::cout.flush();
    return *status;
  }
  Cli cli = std::get<Cli>(std::move(parsed));

  if (!kelo::install_console_log_from_environment(std::cerr)) {
    fatal("Unable to install global subscriber: a console log is installed already");
  }

  asio::io_context main_context(1);
  std::optional<http::OsError> error;
  std::exception_ptr failure;
  asio::co_spawn(
      main_context,
      run_serve(std::move(cli.bind), PageSettings{std::move(cli.frame_ancestors)}, std::move(handed_over), *runtime),
      [&](std::exception_ptr e, std::optional<http::OsError> result) {
        failure = e;
        error = std::move(result);
        // A flush given up on may still wait for its peer here; it is dropped.
        main_context.stop();
      });
  main_context.run();

  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const FatalError& e) {
      fatal(e.what());
    } catch (const std::exception& e) {
      kelo::write_stderr_line(kelo::LinePriority::error, std::string("Error: ") + e.what());
      std::exit(1);
    }
  }
  if (error) {
    kelo::write_stderr_line(kelo::LinePriority::error, "Error: " + error->describe());
    std::exit(1);
  }
  runtime->stop();
  // Exit without destroying the runtime: its signal registrations stay in place to the very end,
  // so a late SIGINT or SIGTERM cannot turn an orderly stop into a killed process.
  std::cout.flush();
  std::exit(0);
}
