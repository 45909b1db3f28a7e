#pragma once

// The completion of a coroutine spawned with nobody waiting for its outcome. Asio's `detached`
// drops an exception that escapes such a coroutine without a word; this one says so.

#include <exception>

namespace kelo::http {

// Logs an exception that escaped the coroutine, at error level under the HTTP server's target
// (kelo_indexer_ui::http); a coroutine that ended normally says nothing. The coroutine's value, if
// it has one, is dropped. Never throws: a throwing completion would stop the whole io_context.
struct LogEscapedException {
  void operator()(std::exception_ptr escaped) const noexcept;

  template <class Value>
  void operator()(std::exception_ptr escaped, Value&&) const noexcept {
    (*this)(escaped);
  }
};

inline constexpr LogEscapedException log_escaped_exception{};

}  // namespace kelo::http
