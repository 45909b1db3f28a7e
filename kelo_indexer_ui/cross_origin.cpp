#include "kelo_indexer_ui/cross_origin.hpp"

namespace kelo::ui {
namespace {

constexpr std::string_view allow_origin = "access-control-allow-origin";
constexpr std::string_view any_origin = "*";
constexpr std::string_view vary = "vary";
constexpr std::string_view vary_value = "origin, access-control-request-method, access-control-request-headers";

}  // namespace

http::Response preflight_response() {
  http::Response response;
  response.add(allow_origin, any_origin);
  response.add(vary, vary_value);
  response.add("access-control-allow-methods", "GET,POST,OPTIONS");
  response.add("access-control-allow-headers", "content-type,accept");
  return response;
}

void allow_any_origin(http::Response& response) {
  response.set(allow_origin, any_origin);
  // A second field line appends to the list; values the answer already had stay.
  response.add(vary, vary_value);
}

}  // namespace kelo::ui
