#pragma once

// The request target in absolute form (`GET http://host/health HTTP/1.1`), which a server must
// accept as well as the usual origin form (`GET /health HTTP/1.1`), and routes by its path.

#include <optional>
#include <string>
#include <string_view>

namespace kelo::http {

struct AbsoluteTarget {
  std::string_view host;    // the authority: empty for an `http:///path`, which names no server
  std::string origin_form;  // the path and query as an origin-form target: "/" for none
};

// The parts of `target` when it is in absolute form with the scheme http or https (in any case);
// nothing for any other target, which then stays as it is.
std::optional<AbsoluteTarget> parse_absolute_form(std::string_view target);

}  // namespace kelo::http
