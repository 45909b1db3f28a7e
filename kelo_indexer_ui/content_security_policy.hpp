#pragma once

// What the dashboard page may do, told to the browser in its `content-security-policy`: scripts
// from the service and the page's own inline scripts and handlers, by hash; styles and fonts from
// the service and its inline style, by hash; calls to its own origin; images from the service and
// data: addresses (the framework's style sheet draws its controls' icons with them); no base
// address, no form submission, nothing else; and framing only by the ancestors the operator names.

#include <optional>
#include <string>
#include <string_view>

namespace kelo::ui {

// The frame-ancestors sources when the operator names none: a host page of the same origin may
// frame the dashboard, and no other.
inline constexpr std::string_view default_frame_ancestors = "'self'";

// The policy for the page whose base-path snippet's script text hashes to `snippet_source`
// (sha256_source), with `frame_ancestors` as frame-ancestors.
std::string page_content_security_policy(std::string_view snippet_source, std::string_view frame_ancestors);

// `value` as a frame-ancestors source list, its sources separated by one blank each: 'none' alone,
// or any number of 'self', schemes ("https:") and hosts with an optional scheme, port and path
// ("https://*.example.com:8443", "localhost:*"), as CSP writes them. Nothing when `value` is not
// such a list: empty, or holding anything else, such as a ";" or "," that would end the directive
// or the policy.
std::optional<std::string> frame_ancestors_list(std::string_view value);

}  // namespace kelo::ui
