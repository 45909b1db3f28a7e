#include "kelo_indexer_ui/serve.hpp"

#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "asio_impl/use_tuple.hpp"
#include "common/open_files_limit.hpp"
#include "common/stderr_line.hpp"
#include "http_server/accept_loop.hpp"
#include "http_server/latched_event.hpp"
#include "http_server/spawn_completion.hpp"
#include "http_server/unix_listener.hpp"
#include "kelo_indexer_ui/cli.hpp"
#include "kelo_indexer_ui/router.hpp"
#include "kelo_indexer_ui/service_info.hpp"
#include "kelo_indexer_ui/service_manager_notifier.hpp"
#include "kelo_proc_sdk/logger.hpp"

namespace kelo::ui {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> flush_logger(std::shared_ptr<proc::KeloLogger> logger) { co_await logger->flush(); }

// Waits for a flush of the logger, but no longer than `limit`: a process manager that accepts
// connections and never answers must not keep the service from stopping. Records it has not taken
// by then are lost, as delivery is best effort. Runs on one thread.
asio::awaitable<void> flush_within(std::shared_ptr<proc::KeloLogger> logger, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  const auto flushed = std::make_shared<http::LatchedEvent>(executor);
  asio::co_spawn(executor, flush_logger(std::move(logger)), [flushed](std::exception_ptr escaped) {
    http::log_escaped_exception(escaped);
    flushed->raise();
  });
  asio::steady_timer deadline(executor, limit);
  co_await (flushed->wait() || deadline.async_wait(use_tuple));
}

// Waits for the first SIGTERM or SIGINT, logs it, flushes, then raises the stop. It keeps the
// registrations and absorbs every later signal, so a second signal cannot cut the shutdown short.
// `signals` holds SIGTERM, and SIGINT unless that registration failed, which counts as SIGINT.
asio::awaitable<void> run_signal_task(std::unique_ptr<asio::signal_set> signals, bool has_sigint,
                                      std::shared_ptr<proc::KeloLogger> logger,
                                      std::shared_ptr<http::LatchedEvent> stop) {
  int received = SIGINT;
  boost::system::error_code ec;
  if (has_sigint) std::tie(ec, received) = co_await signals->async_wait(use_tuple);
  logger->log("shutdown", received == SIGTERM ? "received SIGTERM" : "received SIGINT", {});
  co_await flush_within(logger, shutdown_flush_limit);
  stop->raise();
  while (true) co_await signals->async_wait(use_tuple);
}

// The limits of every connection. KELO_INDEXER_UI_TEST_TIMEOUT_MS, a positive number of
// milliseconds, shortens the head timeout and the transfer allowance to that for tests, which
// could not wait out the real ones.
http::ConnectionLimits connection_limits() {
  http::ConnectionLimits limits;
  const char* text = std::getenv("KELO_INDEXER_UI_TEST_TIMEOUT_MS");
  if (text == nullptr) return limits;
  const std::string_view digits(text);
  unsigned milliseconds = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), milliseconds);
  if (error == std::errc{} && end == digits.data() + digits.size() && milliseconds > 0) {
    limits.head_timeout = limits.transfer_allowance = std::chrono::milliseconds(milliseconds);
  }
  return limits;
}

}  // namespace

asio::awaitable<std::optional<http::OsError>> run_serve(std::optional<std::string> bind, PageSettings page_settings,
                                                        http::ListenEnvironment handed_over,
                                                        http::WorkerPool& workers) {
  const auto executor = co_await asio::this_coro::executor;
  raise_open_files_limit();

  // The shell's own work (the records, the signals, the accept loop and the stop) runs on this
  // thread, apart from the workers: a stop must not wait behind the requests queued there.
  const std::shared_ptr<proc::KeloLogger> logger =
      co_await proc::KeloLogger::create(executor, std::string(service_name));
  const auto router = std::make_shared<const Router>(std::move(page_settings));
  const auto service_manager = ServiceManagerNotifier::from_environment();
  auto inherited = http::adopt_inherited_listener(executor, handed_over, ::getpid());
  if (auto* error = std::get_if<http::OsError>(&inherited)) co_return std::move(*error);
  auto* const handed = std::get_if<http::InheritedListener>(&inherited);
  const std::string path = handed ? handed->address : bind ? std::move(*bind) : default_ui_socket();

  // Registered before the socket accepts, so that a stop asked for at any time after that is
  // orderly, and a burst of connections cannot take the descriptors the registration needs.
  auto signals = std::make_unique<asio::signal_set>(executor);
  boost::system::error_code sigterm_error;
  boost::system::error_code sigint_error;
  signals->add(SIGTERM, sigterm_error);
  if (sigterm_error) {
    write_stderr_line(LinePriority::error, "Failed to register SIGTERM handler: " + sigterm_error.message());
  } else {
    signals->add(SIGINT, sigint_error);
  }

  // The socket this instance bound itself, whose file it removes at the stop.
  std::optional<http::UnixListener> own;
  if (!handed) {
    auto listening = http::listen_unix(executor, path);
    if (auto* error = std::get_if<http::OsError>(&listening)) co_return std::move(*error);
    own.emplace(std::get<http::UnixListener>(std::move(listening)));
  }
  auto& acceptor = handed ? handed->acceptor : own->acceptor;
  logger->log("startup", "listening on " + path, {});
  service_manager.notify("READY=1\nSTATUS=listening on " + path);

  const auto stop = std::make_shared<http::LatchedEvent>(executor);
  if (!sigterm_error) {
    asio::co_spawn(executor, run_signal_task(std::move(signals), !sigint_error, logger, stop),
                   http::log_escaped_exception);
  }

  if (auto error = co_await http::accept_connections(acceptor, workers, router, connection_limits(), *stop)) {
    co_return error;
  }

  service_manager.notify("STOPPING=1");
  // The stop goes on: the records still matter, and the next start replaces a socket left behind.
  if (own) {
    if (const auto error = own->file.remove())
      write_stderr_line(LinePriority::warning, "Warning: " + error->describe());
  }
  logger->log("shutdown", "server stopped", {});
  co_await flush_within(logger, shutdown_flush_limit);
  co_return std::nullopt;
}

}  // namespace kelo::ui
