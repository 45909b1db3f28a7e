/*
 * Decides whether a request head carries an acceptable host field. host_refusal counts the field's
 * lines first and has the value checked only when there is exactly one. is_valid_host then splits
 * the value by its first character: a bracket opens an IP literal, anything else is a registered
 * name up to the first colon, and both paths leave the port for one shared check.
 */
#include "http_server/host_rule.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace kelo::http {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_unreserved(char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool is_sub_delim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// reg-name = *( unreserved / pct-encoded / sub-delims ), which an IPv4 address is as well.
bool is_registered_name(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '%') {
      // Both digits must lie inside the name: in "a%4" the sign is at 1 and the size is 3, so 1 +
      // 2 >= 3 refuses it.
      if (i + 2 >= name.size() || !is_hex_digit(name[i + 1]) || !is_hex_digit(name[i + 2])) return false;
      i += 2;
    } else if (!is_unreserved(c) && !is_sub_delim(c)) {
      return false;
    }
  }
  // An empty name gets here too, which makes an empty host and ":80" valid.
  return true;
}

// IPvFuture = "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
bool is_future_ip(std::string_view literal) {
  // The shortest literal of this form has four characters, as in "v1.a".
  if (literal.size() < 4 || (literal[0] != 'v' && literal[0] != 'V')) return false;
  const auto dot = literal.find('.', 1);
  if (dot == std::string_view::npos || dot == 1 || dot + 1 == literal.size()) return false;
  const auto version = literal.substr(1, dot - 1);
  const auto rest = literal.substr(dot + 1);
  return std::all_of(version.begin(), version.end(), is_hex_digit) &&
         std::all_of(rest.begin(), rest.end(), [](char c) { return is_unreserved(c) || is_sub_delim(c) || c == ':'; });
}

bool is_ipv6(std::string_view literal) {
  in6_addr address{};
  // inet_pton needs a terminated string, which a view into the field's value need not be.
  return ::inet_pton(AF_INET6, std::string(literal).c_str(), &address) == 1;
}

}  // namespace

bool is_valid_host(std::string_view value) {
  std::string_view host = value;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    const auto literal = host.substr(1, close - 1);
    if (!is_ipv6(literal) && !is_future_ip(literal)) return false;
    host.remove_prefix(close + 1);
    if (host.empty()) return true;
    if (host[0] != ':') return false;
  } else {
    const auto colon = host.find(':');
    if (!is_registered_name(host.substr(0, colon))) return false;
    if (colon == std::string_view::npos) return true;
    host.remove_prefix(colon);
  }
  // What is left is ":" and the port, which may be empty.
  return std::all_of(host.begin() + 1, host.end(), is_digit);
}

std::optional<Refusal> host_refusal(const request_header<>& head) {
  const auto [first, last] = head.equal_range(field::host);
  if (first == last) {
    // Only a missing line counts here; a line with an empty value goes on to the check below and
    // passes.
    if (head.version() >= 11) return Refusal{status::bad_request, "an HTTP/1.1 request without host"};
    return std::nullopt;
  }
  if (std::next(first) != last) return Refusal{status::bad_request, "more than one host line"};
  if (!is_valid_host(first->value())) return Refusal{status::bad_request, "a host that is not a host name or address"};
  return std::nullopt;
}

}  // namespace kelo::http
