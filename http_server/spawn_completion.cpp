/*
 * Turns the exception that ended a spawned coroutine into one error line.
 */
#include "http_server/spawn_completion.hpp"

#include "http_server/server_log.hpp"

namespace kelo::http {

void LogEscapedException::operator()(std::exception_ptr escaped) const noexcept {
  if (!escaped) return;
  try {
    std::rethrow_exception(escaped);
  } catch (const std::exception& e) {
    server_log().error("a task ended with an exception: {}", e.what());
  } catch (...) {
    // Takes thrown values not derived from `std::exception`, which would otherwise leave a
    // `noexcept` function and terminate the process.
    server_log().error("a task ended with an exception of an unknown type");
  }
}

}  // namespace kelo::http
