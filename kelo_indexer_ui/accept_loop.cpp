/*
 * Accepts connections on a Unix-domain socket until a stop event fires and serves each in a
 * coroutine of its own. The loop runs on the acceptor's executor, while each accepted socket
 * belongs to the next worker context in turn, so its connection runs on that worker's thread.
 * Shortages and aborted clients are waited out with a growing pause; another accept error ends the
 * loop and is returned.
 */
#include "kelo_indexer_ui/accept_loop.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/console_log.hpp"

namespace kelo::ui {
namespace {

namespace asio = boost::asio;
// Errors arrive as values, not exceptions: operator|| takes a failed accept as finished, where a
// throwing one would leave it waiting for the stop.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

constexpr std::chrono::milliseconds first_accept_backoff{5};
constexpr std::chrono::milliseconds max_accept_backoff{1000};

// Errors that say nothing about the listening socket itself: out of descriptors or memory for
// the moment, or a client that gave up before it was accepted.
bool is_transient_accept_error(const boost::system::error_code& ec) {
  // The errno values below mean something in this category only; another one may use the same
  // numbers.
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ECONNABORTED:
    case EINTR:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

void ignore_exception(std::exception_ptr) {}

}  // namespace

void raise_open_files_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

asio::awaitable<std::optional<OsError>> accept_connections(asio::local::stream_protocol::acceptor& acceptor,
                                                           WorkerPool& workers,
                                                           std::shared_ptr<const HttpHandler> handler,
                                                           ConnectionLimits limits, LatchedEvent& stop) {
  using namespace asio::experimental::awaitable_operators;
  auto backoff = first_accept_backoff;
  while (true) {
    auto next = co_await (acceptor.async_accept(workers.next_context(), use_tuple) || stop.wait());
    if (next.index() == 1) co_return std::nullopt;
    auto [ec, socket] = std::get<0>(std::move(next));
    if (ec) {
      if (!is_transient_accept_error(ec)) {
        boost::system::error_code ignored;
        co_return OsError{"failed to accept a connection on " + acceptor.local_endpoint(ignored).path(), ec};
      }
      console_logger("kelo_indexer_ui::http").warn("accept error: {}; retrying in {}ms", ec.message(), backoff.count());
      asio::steady_timer pause(acceptor.get_executor(), backoff);
      co_await pause.async_wait(use_tuple);
      // Repeated failures wait 5, 10, 20 and so on to 640 ms, then 1000 ms each time.
      backoff = std::min(backoff * 2, max_accept_backoff);
      continue;
    }
    backoff = first_accept_backoff;
    // Taken beforehand, because the call below moves the socket and the order its arguments are
    // evaluated in is unspecified.
    const auto connection_executor = socket.get_executor();
    asio::co_spawn(connection_executor, serve_http_connection(std::move(socket), handler, limits), ignore_exception);
  }
}

}  // namespace kelo::ui
