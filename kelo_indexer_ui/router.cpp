#include "kelo_indexer_ui/router.hpp"

#include "kelo_indexer_ui/cross_origin.hpp"
#include "kelo_indexer_ui/request_context.hpp"
#include "kelo_indexer_ui/service_info.hpp"
#include "kelo_indexer_ui/static_files.hpp"

namespace kelo::ui {

const std::string_view health_document =
    R"({"status":"ok","service":")" KELO_INDEXER_UI_SERVICE_NAME R"(","version":")" KELO_INDEXER_UI_VERSION R"("})";

const std::string_view discovery_document =
    R"({"protocol":"ui","name":"kelo_indexer","title":"Kelo Indexer Admin UI","version":")" KELO_INDEXER_UI_VERSION
    R"(","description":"Admin dashboard for Kelo Indexer","socket":"ui"})";

namespace {

constexpr std::string_view allowed_methods = "GET,HEAD";

struct Route {
  std::string_view path;
  const std::string_view* document;  // every route answers one fixed JSON document
};

const Route routes[] = {
    {"/health", &health_document},
    {"/.well-known/keloservice.json", &discovery_document},
};

// Paths are compared as received: no decoding, no case folding; the query plays no part.
const Route* find_route(std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  for (const Route& route : routes) {
    if (route.path == path) return &route;
  }
  return nullptr;
}

http::Response json_document(std::string_view document) {
  http::Response response;
  response.add("content-type", "application/json");
  response.body.before = document;
  return response;
}

http::Response method_not_allowed() {
  http::Response response;
  response.status = http::status::method_not_allowed;
  response.add("allow", allowed_methods);
  return response;
}

}  // namespace

http::Response Router::handle(http::Request& request) const {
  const http::verb method = request.head.method();
  const Route* route = find_route(request.head.target());

  if (method == http::verb::options) {
    http::Response response = preflight_response();
    if (route != nullptr) response.add("allow", allowed_methods);
    return response;
  }

  http::Response response = base_path_middleware(request.head, request, [this, route, method](http::Request& inner) {
    if (route == nullptr) return serve_static(*inner.extensions.get<BasePath>(), inner.head, page_settings_);
    // HEAD is answered like GET; the connection leaves the body out.
    if (method == http::verb::get || method == http::verb::head) return json_document(*route->document);
    return method_not_allowed();
  });
  allow_any_origin(response);
  return response;
}

}  // namespace kelo::ui
