/*
 * Tests the text of the page's content security policy and the check on the list that goes into
 * its frame-ancestors directive. The first test splits the policy and compares it, in order, with
 * sources taken from page_inline_sources, so new hashes there need no change here, but an added or
 * moved directive does. The second runs a table of values through frame_ancestors_list(), where
 * nullopt means refused.
 */
#include "kelo_indexer_ui/content_security_policy.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kelo_indexer_ui/page_inline_sources.hpp"

namespace kelo::ui {
namespace {

// Splits at "; ". When no separator is left, npos is clamped to the size, so the rest becomes the
// last item and `from` moves past the end. "a; b" gives "a", then "b" with `from` at 6, beyond the
// size of 4. A trailing "; " gives an empty last item, which the comparison then catches.
std::vector<std::string> directives(const std::string& policy) {
  std::vector<std::string> all;
  for (std::size_t from = 0; from <= policy.size();) {
    const auto semicolon = std::min(policy.find("; ", from), policy.size());
    all.push_back(policy.substr(from, semicolon - from));
    from = semicolon + 2;
  }
  return all;
}

TEST(ContentSecurityPolicy, AllowsThePageAndNothingElse) {
  const PageInlineSources& page = page_inline_sources;
  // The page has inline scripts, handlers, a style element and the status dot's style.
  ASSERT_FALSE(page.scripts.empty());
  ASSERT_FALSE(page.handlers.empty());
  ASSERT_FALSE(page.styles.empty());
  ASSERT_FALSE(page.style_attributes.empty());
  // The caller supplies this source, so only its place is checked: after 'self' and before the
  // page's own script hashes.
  const std::string snippet = "'sha256-snippet='";
  // ElementsAre wants exactly these directives in this order. 'unsafe-hashes' is what lets a hash
  // match an event handler or a style attribute, so both directives that need it carry it.
  EXPECT_THAT(directives(page_content_security_policy(snippet, "'self' https://host.example")),
              testing::ElementsAre("default-src 'none'",
                                   "script-src 'self' " + snippet + " " + std::string(page.scripts) +
                                       " 'unsafe-hashes' " + std::string(page.handlers),
                                   "style-src 'self' " + std::string(page.styles) + " 'unsafe-hashes' " +
                                       std::string(page.style_attributes),
                                   "font-src 'self'", "img-src 'self' data:", "connect-src 'self'", "base-uri 'none'",
                                   "form-action 'none'", "frame-ancestors 'self' https://host.example"));
  for (const std::string_view list : {page.scripts, page.handlers, page.styles, page.style_attributes}) {
    EXPECT_EQ(std::string(list).find("unsafe-inline"), std::string::npos);
    // A SHA-256 digest has 32 bytes, which base64 writes as 43 characters and one "=". The
    // expression must match the whole list, so nothing but such hashes can stand in it.
    EXPECT_THAT(std::string(list), testing::MatchesRegex("('sha256-[A-Za-z0-9+/]{43}=' ?)+"));
  }
}

// Accepted values keep their case and order, and runs of blanks or tabs become one space.
// Semicolon, comma and line break are refused because in a header they would begin another
// directive, policy or field; the percent-encoded %3B is accepted.
TEST(FrameAncestors, TakesOnlyListsOfSources) {
  const struct {
    std::string value;
    std::optional<std::string> list;
  } cases[] = {
      {"'self'", "'self'"},
      {"'SELF'", "'SELF'"},
      {"'none'", "'none'"},
      {"  'self'   https://a.example\thttp://localhost:*  ", "'self' https://a.example http://localhost:*"},
      {"https:", "https:"},
      {"https://*.example.com:8443/admin/", "https://*.example.com:8443/admin/"},
      {"host.example", "host.example"},
      {"*", "*"},
      {"localhost:8080", "localhost:8080"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://a.example/x%3By", "https://a.example/x%3By"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"'self' 'none'", std::nullopt},
      {"'none' 'self'", std::nullopt},
      {"'self'; script-src *", std::nullopt},
      {"'self',https://a.example", std::nullopt},
      {"https://a.example/x;y", std::nullopt},
      {"'unsafe-inline'", std::nullopt},
      {"self", "self"},  // a host named "self", as CSP reads it
      {"'self", std::nullopt},
      {"https://", std::nullopt},
      {"https://a..example", std::nullopt},
      {"https://a.example:port", std::nullopt},
      {"https://a.example:", std::nullopt},
      {"1https://a.example", std::nullopt},
      {"https://a_b.example", std::nullopt},
      {"https://a.example\r\nx: y", std::nullopt},
      {"https://caf\xc3\xa9.example", std::nullopt},
      {"'nonce-abc'", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(frame_ancestors_list(c.value), c.list);
  }
}

}  // namespace
}  // namespace kelo::ui
