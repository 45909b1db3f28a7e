// The development process manager: prints the `logs.insert` records it receives, one line each,
// until SIGINT or SIGTERM.

#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/console_log.hpp"
#include "http_server/accept_loop.hpp"
#include "http_server/latched_event.hpp"
#include "http_server/unix_listener.hpp"
#include "http_server/worker_pool.hpp"
#include "kelo_proc_sdk/socket.hpp"
#include "tools/json_rpc/json_rpc_handler.hpp"
#include "tools/proc_sink/sink_methods.hpp"

namespace {

namespace asio = boost::asio;

constexpr std::size_t max_body_bytes = 1024 * 1024;

asio::awaitable<std::optional<kelo::http::OsError>> serve(std::string path, kelo::http::WorkerPool& workers) {
  const auto executor = co_await asio::this_coro::executor;
  auto listening = kelo::http::listen_unix(executor, path);
  if (auto* error = std::get_if<kelo::http::OsError>(&listening)) co_return std::move(*error);
  kelo::http::UnixListener& listener = std::get<kelo::http::UnixListener>(listening);

  kelo::http::LatchedEvent stop(executor);
  asio::signal_set signals(executor, SIGINT, SIGTERM);
  signals.async_wait([&stop](const boost::system::error_code& ec, int) {
    if (!ec) stop.raise();
  });
  std::cerr << "kelo_proc_sink: listening on " << path << std::endl;

  const auto handler = std::make_shared<const kelo::tools::JsonRpcHandler>(kelo::sink::sink_methods(std::cout),
                                                                           kelo::tools::Batches::refused);
  const kelo::http::ConnectionLimits limits{kelo::http::request_head_timeout, kelo::http::max_request_head_bytes,
                                            max_body_bytes};
  auto error = co_await kelo::http::accept_connections(listener.acceptor, workers, handler, limits, stop);
  signals.cancel();
  if (const auto failure = listener.file.remove()) std::cerr << "Warning: " << failure->describe() << std::endl;
  if (!error) std::cerr << "kelo_proc_sink: stopped" << std::endl;
  co_return error;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);

  CLI::App app{"Development process manager: prints the log records sent to it", "kelo_proc_sink"};
  std::optional<std::string> bind;
  app.add_option("--bind", bind, "Socket path (default: kelo_proc/rpc.sock under the socket directory)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  const std::string path = bind ? *bind : kelo::proc::default_path();
  // Warnings and errors of the HTTP server it runs, such as an exception that escaped a task.
  kelo::install_console_log_from_environment(std::cerr);

  asio::io_context main_context(1);
  kelo::http::WorkerPool workers(2);

  std::optional<kelo::http::OsError> error;
  std::exception_ptr failure;
  asio::co_spawn(main_context, serve(path, workers),
                 [&](std::exception_ptr e, std::optional<kelo::http::OsError> result) {
                   failure = e;
                   error = std::move(result);
                 });
  main_context.run();

  workers.stop();
  std::cout.flush();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      std::cerr << "Error: " << e.what() << std::endl;
    }
    return 1;
  }
  if (error) {
    std::cerr << "Error: " << error->describe() << std::endl;
    return 1;
  }
  return 0;
}
