#pragma once

// The one timer of a connection: it closes the stream once the stage in progress (a head, a body,
// an answer that waits for its reader) has run out of time.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/stream_traits.hpp>

#include "asio_impl/use_tuple.hpp"
#include "http_server/connection_limits.hpp"
#include "http_server/send_queue.hpp"
#include "http_server/server_log.hpp"
#include "http_server/transfer_progress.hpp"

namespace kelo::http::detail {

using Clock = std::chrono::steady_clock;

// What the watchdog and the request loop share. The stream is touched by the watchdog only while
// the loop runs (`finished` is false), so it may die with the loop.
template <class Stream>
struct ConnectionWatch {
  explicit ConnectionWatch(Stream& s) : stream(&s), timer(s.get_executor()) {}
  Stream* stream;
  boost::asio::steady_timer timer;
  TransferProgress progress;
  bool finished = false;
  bool cut = false;  // the watchdog closed the stream, and has said why
};

// The most bytes one piece of a Unix socket's queue holds: 17 pages, as many as one buffer of the
// kernel's refers to. The queue shrinks by a whole piece once its reader has taken all of it.
inline constexpr std::uint64_t max_queue_piece_bytes = 17 * 4096;

// The bytes the stage in progress has moved: those read of a body; of an answer on any stream but
// a socket, those written. Of an answer on a socket, those its reader has taken (send_queue.hpp):
// its queue shrinks a piece at a time, so the reader may be up to one piece further than the queue
// shows, and a piece is never larger than one write.
template <class Stream>
std::uint64_t moved_bytes(const TransferProgress& progress, Stream& stream) {
  if constexpr (std::is_same_v<Stream, boost::asio::local::stream_protocol::socket>) {
    if (progress.stage == TransferProgress::Stage::answer) {
      if (const auto unread = unread_bytes(stream.native_handle())) {
        const std::uint64_t given = progress.unread_at_begin + progress.bytes;
        const std::uint64_t taken = given > *unread ? given - *unread : 0;
        return taken + std::min({*unread, progress.largest_write, max_queue_piece_bytes});
      }
    }
  }
  return progress.bytes;
}

// When the stage in progress runs out of time: a head has a fixed time; a body or an answer its
// allowance and a second more for every `min_transfer_rate` bytes moved.
inline Clock::time_point deadline_of(const TransferProgress& progress, std::uint64_t moved,
                                     const ConnectionLimits& limits) {
  if (progress.stage == TransferProgress::Stage::head) return progress.since + limits.head_timeout;
  // Bounded so that the sum stays far inside the clock's range; a tebibyte buys decades.
  constexpr std::uint64_t max_credited_bytes = std::uint64_t{1} << 40;
  const std::chrono::milliseconds credit{std::min(moved, max_credited_bytes) * 1000 / limits.min_transfer_rate};
  return progress.since + limits.transfer_allowance + credit;
}

inline void log_cut(const TransferProgress& progress, std::uint64_t moved, const ConnectionLimits& limits,
                    Clock::time_point now) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  if (progress.stage == TransferProgress::Stage::head) {
    server_log().debug("closing a connection that sent no complete request head in {}ms", limits.head_timeout.count());
    return;
  }
  server_log().debug(
      "closing a connection whose {} moved too slowly: {} bytes in {}ms "
      "(allowed: {}ms, then {} bytes a second)",
      progress.stage == TransferProgress::Stage::body ? "request body" : "answer", moved,
      duration_cast<milliseconds>(now - progress.since).count(), limits.transfer_allowance.count(),
      limits.min_transfer_rate);
}

// One timer per connection instead of one per read or write: it sleeps until the earliest moment
// the stage in progress could run out of time, and closes the stream if it has. It never sleeps
// longer than the shortest time a stage gets, so a stage that begins while it sleeps cannot run out
// before it wakes; and a stage's deadline only moves later as bytes move.
template <class Stream>
boost::asio::awaitable<void> watch_connection(std::shared_ptr<ConnectionWatch<Stream>> watch, ConnectionLimits limits) {
  ConnectionWatch<Stream>& w = *watch;
  const auto longest_sleep = std::min(limits.head_timeout, limits.transfer_allowance);
  w.timer.expires_after(longest_sleep);
  while (true) {
    co_await w.timer.async_wait(use_tuple);
    if (w.finished) co_return;
    const auto now = Clock::now();
    auto wake = now + longest_sleep;
    if (w.progress.stage != TransferProgress::Stage::idle) {
      const std::uint64_t moved = moved_bytes(w.progress, *w.stream);
      const auto deadline = deadline_of(w.progress, moved, limits);
      if (now >= deadline) {
        log_cut(w.progress, moved, limits, now);
        w.cut = true;
        boost::beast::close_socket(boost::beast::get_lowest_layer(*w.stream));
        co_return;
      }
      wake = std::min(wake, deadline);
    }
    w.timer.expires_at(wake);
  }
}

}  // namespace kelo::http::detail
