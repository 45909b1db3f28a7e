#pragma once

#include <string_view>

namespace kelo::http {

// The current time as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"). Formatted at most once a
// second on each thread; the view stays valid on the calling thread until the next call.
std::string_view current_date();

}  // namespace kelo::http
