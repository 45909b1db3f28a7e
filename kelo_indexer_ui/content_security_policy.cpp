/*
 * Builds the page's content security policy and checks the one part of it that comes from the
 * operator, the list of frame ancestors. frame_ancestors_list splits the value at blanks and tests
 * each source against a small grammar of schemes, hosts, ports and paths; one bad source rejects
 * the whole value. The policy builder appends the list as it stands, so the check has to come
 * first.
 */
#include "kelo_indexer_ui/content_security_policy.hpp"

#include "common/ascii_case.hpp"
#include "kelo_indexer_ui/page_inline_sources.hpp"

namespace kelo::ui {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool is_scheme(std::string_view text) {
  if (text.empty() || !is_alpha(text[0])) return false;
  for (const char c : text) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// host-part = "*" / [ "*." ] 1*host-char *( "." 1*host-char ) [ "." ]
bool is_host(std::string_view text) {
  if (text == "*") return true;
  // A wildcard may stand only as the whole first label: "*.host.example" passes, while a "*"
  // further on fails the character check below.
  if (text.starts_with("*.")) text.remove_prefix(2);
  if (text.ends_with(".")) text.remove_suffix(1);
  // Refuses empty labels. One closing dot is already gone here, so "host." passes and "host.."
  // does not.
  if (text.empty() || text.front() == '.' || text.back() == '.' || text.find("..") != std::string_view::npos) {
    return false;
  }
  for (const char c : text) {
    if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '.') return false;
  }
  return true;
}

// port-part = 1*DIGIT / "*"
bool is_port(std::string_view text) {
  if (text == "*") return true;
  if (text.empty()) return false;
  for (const char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// path-part: "/" and path characters, where ";" and "," must be percent-encoded in a policy.
bool is_path(std::string_view text) {
  if (!text.starts_with('/')) return false;
  constexpr std::string_view others = "-._~!$&'()*+=:@%/";
  for (const char c : text) {
    if (!is_alpha(c) && !is_digit(c) && others.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// host-source = [ scheme-part "://" ] host-part [ ":" port-part ] [ path-part ]
bool is_host_source(std::string_view text) {
  if (const auto separator = text.find("://"); separator != std::string_view::npos) {
    if (!is_scheme(text.substr(0, separator))) return false;
    text.remove_prefix(separator + 3);
  }
  std::string_view path;
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    path = text.substr(slash);
    text = text.substr(0, slash);
    if (!is_path(path)) return false;
  }
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    if (!is_port(text.substr(colon + 1))) return false;
    text = text.substr(0, colon);
  }
  return is_host(text);
}

// ancestor-source = scheme-source / host-source / "'self'"
bool is_ancestor_source(std::string_view text) {
  if (ascii_iequals(text, "'self'")) return true;
  if (text.ends_with(':') && is_scheme(text.substr(0, text.size() - 1))) return true;
  return is_host_source(text);
}

}  // namespace

std::string page_content_security_policy(std::string_view snippet_source, std::string_view frame_ancestors) {
  const PageInlineSources& page = page_inline_sources;
  // What no later directive names falls back to default-src and is refused.
  std::string policy = "default-src 'none'; script-src 'self' ";
  policy.append(snippet_source);
  if (!page.scripts.empty()) policy.append(" ").append(page.scripts);
  // Hashes cover inline event handlers only together with 'unsafe-hashes'; the same goes for the
  // style attributes below.
  if (!page.handlers.empty()) policy.append(" 'unsafe-hashes' ").append(page.handlers);
  policy.append("; style-src 'self'");
  if (!page.styles.empty()) policy.append(" ").append(page.styles);
  if (!page.style_attributes.empty()) policy.append(" 'unsafe-hashes' ").append(page.style_attributes);
  policy.append(
      "; font-src 'self'; img-src 'self' data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
      "frame-ancestors ");
  policy.append(frame_ancestors);
  return policy;
}

std::optional<std::string> frame_ancestors_list(std::string_view value) {
  std::string list;
  while (true) {
    const auto start = value.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    value.remove_prefix(start);
    const std::string_view source = value.substr(0, value.find_first_of(" \t"));
    value.remove_prefix(source.size());
    if (ascii_iequals(source, "'none'")) {
      // 'none' has to stand alone: a source before it or after it makes the value invalid.
      if (!list.empty() || value.find_first_not_of(" \t") != std::string_view::npos) return std::nullopt;
      return std::string(source);
    }
    if (!is_ancestor_source(source)) return std::nullopt;
    // Sources are joined by one space whatever blanks parted them, so two spaces or a tab between
    // 'self' and https: become a single space.
    if (!list.empty()) list += ' ';
    list.append(source);
  }
  // An empty value, or one of blanks only, is refused too, so a returned list holds at least one
  // source.
  if (list.empty()) return std::nullopt;
  return list;
}

}  // namespace kelo::ui
