#pragma once

// The request-context layer: turns what the front proxy says in three request headers into typed
// request extensions, so that handlers never parse those headers themselves. It never refuses a
// request: a missing or unusable header gives the default value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/http/fields.hpp>

#include "http_server/message.hpp"

namespace kelo::ui {

// The external path prefix under which the proxy publishes this service, without a trailing "/";
// empty when the service is published at the root. From `x-forwarded-prefix`.
struct BasePath {
  std::string value;

  bool operator==(const BasePath&) const = default;
};

// The caller's context number, 0 when the proxy gave none or an unreadable one. From
// `x-kelo-context`.
struct KeloContext {
  std::uint64_t value = 0;

  bool operator==(const KeloContext&) const = default;
};

// The caller's claims in header order, empty items kept; absent when the proxy gave none or an
// unusable header. From `x-kelo-claims`.
struct KeloClaims {
  std::optional<std::vector<std::string>> values;

  bool operator==(const KeloClaims&) const = default;
};

// The value of the first header named `name` (case-insensitive), or nothing when that header is
// missing or its value is not usable text: usable means every byte is a tab or lies in 0x20..0x7E.
// The view points into `headers`.
std::optional<std::string_view> usable_header(const boost::beast::http::fields& headers, std::string_view name);

// Each takes the usable value of its header (nothing when missing or unusable) and never fails.
BasePath parse_base_path(std::optional<std::string_view> value);
KeloContext parse_kelo_context(std::optional<std::string_view> value);
KeloClaims parse_kelo_claims(std::optional<std::string_view> value);

// Computes the three values from `headers` and inserts them into `extensions` in the order
// BasePath, KeloContext, KeloClaims, each replacing any earlier value of its type.
void insert_request_context(const boost::beast::http::fields& headers, http::Extensions& extensions);

// The layer itself. `headers` is the request's header map as it entered the layer. After it has
// attached the three extensions it runs `next` with the request and returns its response unchanged;
// so every handler below it finds BasePath, KeloContext and KeloClaims present.
template <class Next>
http::Response base_path_middleware(const boost::beast::http::fields& headers, http::Request& request, Next&& next) {
  insert_request_context(headers, request.extensions);
  return std::forward<Next>(next)(request);
}

}  // namespace kelo::ui
