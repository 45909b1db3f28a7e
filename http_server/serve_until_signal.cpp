/*
 * Binds the socket, then runs the accept loop in the calling coroutine while a second one on the
 * same executor waits for signals. They meet in `stop`: a signal raises it, which ends the accept
 * loop, and the loop's return cancels the signal wait, which ends the second coroutine.
 */
#include "http_server/serve_until_signal.hpp"

#include <csignal>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>

#include "asio_impl/use_tuple.hpp"
#include "common/stderr_line.hpp"
#include "http_server/accept_loop.hpp"
#include "http_server/spawn_completion.hpp"
#include "http_server/unix_listener.hpp"

namespace kelo::http {
namespace {

namespace asio = boost::asio;

// Raises the stop at the first signal and keeps absorbing the later ones until the loop ends and
// cancels the registration.
asio::awaitable<void> stop_on_signal(std::shared_ptr<asio::signal_set> signals, std::shared_ptr<LatchedEvent> stop) {
  if (const auto [ec, number] = co_await signals->async_wait(use_tuple); ec) co_return;
  stop->raise();
  // While the set stays registered, a second SIGINT does not take its default action, which would
  // kill the process before the socket file is removed.
  while (true) {
    if (const auto [ec, number] = co_await signals->async_wait(use_tuple); ec) co_return;
  }
}

}  // namespace

asio::awaitable<std::optional<OsError>> serve_until_signal(std::string path, WorkerPool& workers,
                                                           std::shared_ptr<const Handler> handler,
                                                           ConnectionLimits limits, std::shared_ptr<LatchedEvent> stop,
                                                           std::function<void()> on_listening) {
  const auto executor = co_await asio::this_coro::executor;
  auto listening = listen_unix(executor, path);
  if (auto* error = std::get_if<OsError>(&listening)) co_return std::move(*error);
  UnixListener& listener = std::get<UnixListener>(listening);

  // Shared because `cancel` only queues the wait's completion: the signal coroutine may resume
  // after this frame is gone.
  const auto signals = std::make_shared<asio::signal_set>(executor, SIGINT, SIGTERM);
  asio::co_spawn(executor, stop_on_signal(signals, stop), log_escaped_exception);
  // Called after the signals are registered, so one sent as soon as the caller hears of listening
  // still stops in order.
  on_listening();

  auto error = co_await accept_connections(listener.acceptor, workers, std::move(handler), limits, *stop);
  signals->cancel();
  if (const auto failure = listener.file.remove())
    write_stderr_line(LinePriority::warning, "Warning: " + failure->describe());
  co_return error;
}

}  // namespace kelo::http
