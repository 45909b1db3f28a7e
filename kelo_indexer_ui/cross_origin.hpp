#pragma once

// The cross-origin policy: any origin may read every answer; no credentials, no max-age, nothing
// exposed. The values are constants, shared by every request.

#include "http_server/message.hpp"

namespace kelo::ui {

// The answer to a preflight (every OPTIONS request): 200, empty body, the four policy headers.
http::Response preflight_response();

// On the way out: `access-control-allow-origin: *` replaces any value the answer had, and the
// policy's `vary` value is added to whatever `vary` the answer carries.
void allow_any_origin(http::Response& response);

}  // namespace kelo::ui
