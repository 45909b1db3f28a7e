// The development indexer: JSON-RPC 2.0 at POST /rpc on a Unix socket, one SQLite file per
// database under --data. Stops on SIGINT, SIGTERM or server.exit.

#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "asio_impl/use_tuple.hpp"
#include "common/console_log.hpp"
#include "common/socket_directory.hpp"
#include "http_server/latched_event.hpp"
#include "http_server/serve_until_signal.hpp"
#include "http_server/spawn_completion.hpp"
#include "http_server/worker_pool.hpp"
#include "tools/dev_indexer/indexer_methods.hpp"
#include "tools/json_rpc/json_rpc_handler.hpp"

namespace {

namespace asio = boost::asio;
using namespace kelo;

// Large enough for a batch of a few thousand documents.
constexpr std::size_t max_body_bytes = 64 * 1024 * 1024;

// $KELO_SOCKET_DIR/kelo_indexer/rpc.sock, else under $HOME/kelo/var/sockets; nothing without either.
std::optional<std::string> default_socket() {
  std::optional<std::string> base = socket_dir_from_env(process_env);
  if (!base) {
    const std::optional<std::string> home = utf8_env(process_env, "HOME");
    if (!home) return std::nullopt;
    base = join_path(*home, sockets_under_home);
  }
  return service_socket(std::move(*base), "kelo_indexer", "rpc.sock");
}

// Gives the connection time to write the answer to server.exit before the loop ends.
asio::awaitable<void> stop_soon(std::shared_ptr<http::LatchedEvent> stop) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
  co_await timer.async_wait(use_tuple);
  stop->raise();
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);

  CLI::App app{"Kelo development indexer", "kelo_dev_indexer"};
  std::string data_dir;
  std::optional<std::string> bind;
  app.add_option("--data", data_dir, "Directory holding one database file per index")->required();
  app.add_option("--bind", bind, "Unix socket path (default: $KELO_SOCKET_DIR/kelo_indexer/rpc.sock)");
  app.set_version_flag("--version", std::string(KELO_DEV_INDEXER_VERSION));
  CLI11_PARSE(app, argc, argv);
  // Warnings and errors of the HTTP server it runs, such as an exception that escaped a task.
  install_console_log_from_environment(std::cerr);

  std::string path;
  if (bind) {
    path = *bind;
  } else if (auto fallback = default_socket()) {
    path = *fallback;
  } else {
    std::cerr << "Error: HOME must be set (or KELO_SOCKET_DIR, or --bind)" << std::endl;
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (!std::filesystem::is_directory(data_dir, ec)) {
    std::cerr << "Error: data directory " << data_dir << " is not a directory" << std::endl;
    return 1;
  }

  http::WorkerPool pool(std::max(2u, http::available_cores()));

  asio::io_context main_context(1);
  const auto stop = std::make_shared<http::LatchedEvent>(main_context.get_executor());
  const auto store = std::make_shared<dev_indexer::Store>(data_dir);
  const auto request_exit = [&main_context, stop] {
    asio::co_spawn(main_context, stop_soon(stop), http::log_escaped_exception);
  };
  const auto handler = std::make_shared<const tools::JsonRpcHandler>(dev_indexer::indexer_methods(store, request_exit),
                                                                     tools::Batches::answered);

  std::optional<http::OsError> failure;
  asio::co_spawn(
      main_context,
      http::serve_until_signal(
          path, pool, handler, http::ConnectionLimits{.max_body_bytes = max_body_bytes}, stop,
          [&] { std::cout << "kelo_dev_indexer listening on " << path << " (data " << data_dir << ")" << std::endl; }),
      [&](std::exception_ptr escaped, std::optional<http::OsError> result) {
        http::log_escaped_exception(escaped);
        failure = std::move(result);
        main_context.stop();
      });
  main_context.run();

  // Joined before the store goes, so no call is inside SQLite when the files close.
  pool.stop();
  if (failure) {
    std::cerr << "Error: " << failure->describe() << std::endl;
    return 1;
  }
  std::cout << "kelo_dev_indexer stopped" << std::endl;
  return 0;
}
