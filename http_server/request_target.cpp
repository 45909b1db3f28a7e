#include "http_server/request_target.hpp"

#include "common/ascii_case.hpp"

namespace kelo::http {
namespace {

// What follows "http://" or "https://" (in any case) at the start of `target`.
std::optional<std::string_view> after_http_scheme(std::string_view target) {
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (target.size() >= scheme.size() && ascii_iequals(target.substr(0, scheme.size()), scheme)) {
      return target.substr(scheme.size());
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<AbsoluteTarget> parse_absolute_form(std::string_view target) {
  const auto rest = after_http_scheme(target);
  if (!rest) return std::nullopt;
  const auto host_end = rest->find_first_of("/?#");
  AbsoluteTarget parts{rest->substr(0, host_end), {}};
  const std::string_view path_and_query = host_end == std::string_view::npos ? "" : rest->substr(host_end);
  // An empty path is the root: `http://host?x` asks for `/?x`.
  if (!path_and_query.starts_with('/')) parts.origin_form = "/";
  parts.origin_form += path_and_query;
  return parts;
}

}  // namespace kelo::http
