#pragma once

#include "http_server/message.hpp"

namespace kelo::http {

// What a connection hands each complete request to. It answers every request and is shared,
// unchanged, by all connections at once.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual Response handle(Request& request) const = 0;
};

}  // namespace kelo::http
