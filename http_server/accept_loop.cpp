#include "http_server/accept_loop.hpp"

#include <algorithm>
#include <cerrno>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "asio_impl/use_tuple.hpp"
#include "http_server/connection.hpp"
#include "http_server/memory_release.hpp"
#include "http_server/server_log.hpp"
#include "http_server/spawn_completion.hpp"

namespace kelo::http {
namespace {

namespace asio = boost::asio;

constexpr std::chrono::milliseconds first_accept_backoff{5};
constexpr std::chrono::milliseconds max_accept_backoff{1000};

// Errors that say nothing about the listening socket itself: out of descriptors or memory for
// the moment, or a client that gave up before it was accepted.
bool is_transient_accept_error(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ECONNABORTED:
    case EINTR:
    case ENOBUFS:
    case ENOMEM: return true;
    default: return false;
  }
}

// What the accept loop and its stop watcher share, on the acceptor's executor.
struct AcceptState {
  explicit AcceptState(const asio::any_io_executor& executor)
      : pause(executor), memory_release(MemoryRelease::create(executor)) {}
  bool stopping = false;
  asio::steady_timer pause;  // the wait after a transient accept error
  std::shared_ptr<MemoryRelease> memory_release;
};

// The stop is looked at before every accept, not raced against each one: an accept completes at
// once while connections are queued, or fails at once with no descriptor free, and would win
// every race against a stop raised meanwhile.
asio::awaitable<std::optional<OsError>> accept_until_stopped(asio::local::stream_protocol::acceptor& acceptor,
                                                             WorkerPool& workers,
                                                             std::shared_ptr<const Handler> handler,
                                                             ConnectionLimits limits, AcceptState& state) {
  auto backoff = first_accept_backoff;
  while (!state.stopping) {
    auto [ec, socket] = co_await acceptor.async_accept(workers.next_context(), use_tuple);
    if (state.stopping) break;
    if (ec) {
      if (!is_transient_accept_error(ec)) {
        boost::system::error_code ignored;
        co_return OsError{"failed to accept a connection on " + acceptor.local_endpoint(ignored).path(), ec};
      }
      server_log().warn("accept error: {}; retrying in {}ms", ec.message(), backoff.count());
      state.pause.expires_after(backoff);
      co_await state.pause.async_wait(use_tuple);
      backoff = std::min(backoff * 2, max_accept_backoff);
      continue;
    }
    backoff = first_accept_backoff;
    const auto connection_executor = socket.get_executor();
    state.memory_release->connection_began();
    asio::co_spawn(connection_executor, serve_connection(std::move(socket), handler, limits),
                   [release = state.memory_release](std::exception_ptr escaped) {
                     log_escaped_exception(escaped);
                     release->connection_ended();
                   });
  }
  co_return std::nullopt;
}

// Once the stop is raised, marks it and wakes the loop from an accept or a pause in progress.
asio::awaitable<void> end_accepting_on(LatchedEvent& stop, asio::local::stream_protocol::acceptor& acceptor,
                                       AcceptState& state) {
  co_await stop.wait();
  // The loop ended first and cancelled the wait.
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
  state.stopping = true;
  boost::system::error_code ignored;
  acceptor.cancel(ignored);
  state.pause.cancel();
}

}  // namespace

asio::awaitable<std::optional<OsError>> accept_connections(asio::local::stream_protocol::acceptor& acceptor,
                                                           WorkerPool& workers, std::shared_ptr<const Handler> handler,
                                                           ConnectionLimits limits, LatchedEvent& stop) {
  using namespace asio::experimental::awaitable_operators;
  AcceptState state{acceptor.get_executor()};
  auto ended = co_await (accept_until_stopped(acceptor, workers, std::move(handler), limits, state) ||
                         end_accepting_on(stop, acceptor, state));
  if (ended.index() == 0) co_return std::get<0>(std::move(ended));
  co_return std::nullopt;
}

}  // namespace kelo::http
