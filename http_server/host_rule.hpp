#pragma once

// The `host` field a request head must carry: HTTP/1.1 requests exactly one, any request at most
// one, and its value a URI's host with an optional port (`example.test`, `127.0.0.1:8080`,
// `[::1]:80`, or empty when the target names no authority).

#include <optional>
#include <string_view>

#include "http_server/framing_rules.hpp"
#include "http_server/message.hpp"

namespace kelo::http {

// Whether `value` is a host with an optional port: a registered name (letters, digits and
// `-._~!$&'()*+,;=`, bytes written `%HH`), an IPv4 address, or an IPv6 or future IP literal in
// brackets; then `:` and digits.
bool is_valid_host(std::string_view value);

// The refusal (400) of a head without `host` in HTTP/1.1, with more than one `host` line, or with
// one whose value is no host; nothing for a head that keeps the rule.
std::optional<Refusal> host_refusal(const request_header<>& head);

}  // namespace kelo::http
