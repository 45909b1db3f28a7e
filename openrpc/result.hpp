#pragma once

#include <cassert>
#include <ostream>
#include <type_traits>
#include <utility>
#include <variant>

#include "openrpc/error.hpp"

namespace kelo::rpc {

// A value or the error that prevented it. Accessing the side that is not held is a programming
// error (checked by assert), never an exception.
template <class T, class E = OpenRpcError>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<T, E>, "a result needs distinct value and error types");

 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & noexcept { return *value_ptr(); }
  const T& value() const& noexcept { return *value_ptr(); }
  T&& value() && noexcept { return std::move(*value_ptr()); }

  E& error() & noexcept { return *error_ptr(); }
  const E& error() const& noexcept { return *error_ptr(); }
  E&& error() && noexcept { return std::move(*error_ptr()); }

  T& operator*() & noexcept { return value(); }
  const T& operator*() const& noexcept { return value(); }
  T&& operator*() && noexcept { return std::move(*this).value(); }
  T* operator->() noexcept { return value_ptr(); }
  const T* operator->() const noexcept { return value_ptr(); }

 private:
  T* value_ptr() noexcept {
    assert(has_value());
    return std::get_if<0>(&state_);
  }
  const T* value_ptr() const noexcept {
    assert(has_value());
    return std::get_if<0>(&state_);
  }
  E* error_ptr() noexcept {
    assert(!has_value());
    return std::get_if<1>(&state_);
  }
  const E* error_ptr() const noexcept {
    assert(!has_value());
    return std::get_if<1>(&state_);
  }

  std::variant<T, E> state_;
};

// Shows the error side, so a failed expectation on a result says what went wrong.
template <class T, class E>
std::ostream& operator<<(std::ostream& out, const Result<T, E>& result) {
  if (result.has_value()) return out << "(value)";
  return out << result.error();
}

}  // namespace kelo::rpc
