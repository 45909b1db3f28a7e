#pragma once

// The completion token of every coroutine here: `co_await op(..., use_tuple)` gives the error code
// (and the result) as values instead of throwing them.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kelo {

inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace kelo
