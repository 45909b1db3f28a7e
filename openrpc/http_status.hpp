#pragma once

#include <string>

namespace kelo::rpc {

// The status as messages show it: the three-digit code, a space and the standard reason phrase,
// e.g. "404 Not Found" (the peer's own phrase is not used).
std::string http_status_text(unsigned code);

inline bool is_success_status(unsigned code) noexcept { return code >= 200 && code <= 299; }

}  // namespace kelo::rpc
