#pragma once

// Writing the rest of an answer while its reader takes it, counting what goes as the answer's
// progress for the connection's watchdog.

#include <cstddef>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/system/error_code.hpp>

#include "asio_impl/use_tuple.hpp"
#include "http_server/transfer_progress.hpp"

namespace kelo::http {

// Writes `buffers` from byte `sent` on, waiting for room as often as needed. The buffer sequence is
// taken by value: a caller may pass a temporary and return this coroutine unstarted.
template <class Stream, class Buffers>
boost::asio::awaitable<boost::system::error_code> write_counted(Stream& stream, Buffers buffers, std::size_t sent,
                                                                TransferProgress& progress) {
  boost::beast::buffers_suffix<Buffers> rest(buffers);
  rest.consume(sent);
  while (boost::beast::buffer_bytes(rest) > 0) {
    auto [ec, n] = co_await stream.async_write_some(rest, use_tuple);
    if (ec) co_return ec;
    rest.consume(n);
    progress.wrote(n);
  }
  co_return boost::system::error_code{};
}

}  // namespace kelo::http
