#pragma once

#include "kelo_indexer_ui/http_message.hpp"

namespace kelo::ui {

// What a connection hands each complete request to. It answers every request and is shared,
// unchanged, by all connections at once.
class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  virtual Response handle(Request& request) const = 0;
};

}  // namespace kelo::ui
