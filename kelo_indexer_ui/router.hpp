#pragma once

// The one request-to-response function of the service: two fixed JSON routes, the page fallback,
// and the cross-origin and request-context layers around all of them.

#include <string_view>
#include <utility>

#include "http_server/handler.hpp"
#include "kelo_indexer_ui/static_files.hpp"

namespace kelo::ui {

class Router final : public http::Handler {
 public:
  explicit Router(PageSettings page_settings = {}) : page_settings_(std::move(page_settings)) {}

  // Never fails: every request gets an answer. Immutable and safe to share between connections.
  http::Response handle(http::Request& request) const override;

 private:
  PageSettings page_settings_;
};

// The documents of the two routes, exactly as sent.
extern const std::string_view health_document;
extern const std::string_view discovery_document;

}  // namespace kelo::ui
