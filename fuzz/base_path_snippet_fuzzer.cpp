// The dashboard page with the base path written in, for any `x-forwarded-prefix` the proxy may
// send: the base path comes from the request-context layer, as on a real request. The written
// literal must read back as the base path in a browser and must not be able to end the string or
// the script element early, whatever the prefix holds.
//
// The literal is decoded here by JavaScript's rules, not as JSON: a tab stands in it unescaped,
// which JavaScript allows and JSON does not.
//
// Input: the bytes of the header value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "kelo_indexer_ui/embedded_page.hpp"
#include "kelo_indexer_ui/request_context.hpp"
#include "kelo_indexer_ui/static_files.hpp"

namespace {

using namespace kelo::ui;
namespace http = kelo::http;

std::optional<unsigned> hex_value(std::string_view digits) {
  unsigned value = 0;
  for (const char c : digits) {
    value *= 16;
    if (c >= '0' && c <= '9') {
      value += static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value += static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      value += static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

// The string a browser reads from `content` standing between the two double quotes of a
// JavaScript string literal; nothing when the literal would end early or not parse. Only escapes
// that stand for an ASCII character are understood; the writer needs no other.
std::optional<std::string> decode_javascript_string_content(std::string_view content) {
  std::string decoded;
  for (std::size_t i = 0; i < content.size(); ++i) {
    const char c = content[i];
    if (c == '"' || c == '\n' || c == '\r') return std::nullopt;
    if (c != '\\') {
      decoded += c;
      continue;
    }
    if (++i == content.size()) return std::nullopt;  // the backslash would escape the closing quote
    switch (const char escaped = content[i]) {
      case 'b': decoded += '\b'; break;
      case 'f': decoded += '\f'; break;
      case 'n': decoded += '\n'; break;
      case 'r': decoded += '\r'; break;
      case 't': decoded += '\t'; break;
      case 'v': decoded += '\v'; break;
      case 'x':
      case 'u': {
        const std::size_t length = escaped == 'x' ? 2 : 4;
        const auto code = hex_value(content.substr(i + 1, length));
        if (i + length >= content.size() || !code || *code > 0x7F) return std::nullopt;
        decoded += static_cast<char>(*code);
        i += length;
        break;
      }
      default:
        // "\0" followed by a digit and the other digits are octal or errors; leave them out.
        if (escaped >= '0' && escaped <= '9') return std::nullopt;
        decoded += escaped;  // \\, \", \', \/ and every other character stand for themselves
    }
  }
  return decoded;
}

constexpr std::string_view plain_path_characters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/-_.~";

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  http::request_header<> head;
  head.insert("x-forwarded-prefix", std::string_view(reinterpret_cast<const char*>(data), size));
  http::Request request{head};
  BasePath base_path;
  const http::Response page = base_path_middleware(head, request, [&](http::Request& inner) {
    base_path = *inner.extensions.get<BasePath>();
    return serve_static(base_path, inner.head, PageSettings{});
  });

  const std::string snippet = base_path_snippet(base_path);
  constexpr std::string_view open = "<script>window.BASE_PATH=\"";
  constexpr std::string_view close = "\";</script>";
  KELO_FUZZ_CHECK(snippet.starts_with(open) && snippet.ends_with(close));
  KELO_FUZZ_CHECK(snippet.size() >= open.size() + close.size());
  const std::string_view literal =
      std::string_view(snippet).substr(open.size(), snippet.size() - open.size() - close.size());

  // No "<" at all, so neither "</script" nor "<!--" can stand in it.
  KELO_FUZZ_CHECK(literal.find('<') == std::string_view::npos);
  const std::optional<std::string> decoded = decode_javascript_string_content(literal);
  KELO_FUZZ_CHECK(decoded.has_value());
  KELO_FUZZ_CHECK(*decoded == base_path.value);
  // A path of the usual characters is written as it is.
  if (base_path.value.find_first_not_of(plain_path_characters) == std::string::npos) {
    KELO_FUZZ_CHECK(literal == base_path.value);
  }

  // The snippet stands once in the page, right before its one "</head>".
  const std::string body = std::string(page.body.before) + page.body.inserted + std::string(page.body.after);
  const std::string_view document = index_html_document();
  KELO_FUZZ_CHECK(body.size() == document.size() + snippet.size());
  KELO_FUZZ_CHECK(count_of(body, "</head>") == 1);
  KELO_FUZZ_CHECK(body.find(snippet + "</head>") != std::string::npos);
  return 0;
}
