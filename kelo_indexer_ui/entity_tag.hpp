#pragma once

// Conditional requests: whether the browser's copy is still the one the service would send.

#include <string_view>

#include <boost/beast/http/fields.hpp>

namespace kelo::ui {

// Whether the `if-none-match` lines of `headers`, read together, name `etag` (a strong tag such as
// "\"0a1b\"") or are "*": the browser's copy is then current. Tags compare weakly, so W/"0a1b"
// names "0a1b" too. The list is read up to its first malformed entry; an empty `etag` matches
// nothing but "*".
bool if_none_match_names(const boost::beast::http::fields& headers, std::string_view etag);

}  // namespace kelo::ui
