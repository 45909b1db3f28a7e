#include "kelo_indexer_ui/spawn_completion.hpp"

#include "kelo_indexer_ui/http_log.hpp"

namespace kelo::ui {

void LogEscapedException::operator()(std::exception_ptr escaped) const noexcept {
  if (!escaped) return;
  try {
    std::rethrow_exception(escaped);
  } catch (const std::exception& e) {
    http_log().error("a task ended with an exception: {}", e.what());
  } catch (...) {
    http_log().error("a task ended with an exception of an unknown type");
  }
}

}  // namespace kelo::ui
