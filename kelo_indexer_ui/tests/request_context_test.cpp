/*
 * Checks how base_path_middleware turns three request headers into a base path, a context number
 * and a claims list for the handler below it. Most tests send header lines through run_layer,
 * which runs the layer once and copies what an inner callback finds in the request's extensions
 * into a Seen. The middleware tests call the layer directly, to look at the returned response, at
 * values set beforehand or at a header map that differs from the request's head.
 */
#include "kelo_indexer_ui/request_context.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kelo::ui {
namespace {

using Claims = std::vector<std::string>;
using HeaderLines = std::vector<std::pair<std::string, std::string>>;

// What a handler below the layer finds on the request.
struct Seen {
  BasePath base_path;
  KeloContext context;
  KeloClaims claims;
};

// A missing extension is reported inside the callback and leaves the default in Seen. Those checks
// are EXPECT because a failing ASSERT returns without a value, which a lambda that must give back
// a Response cannot do.
Seen run_layer(const HeaderLines& lines) {
  http::request_header<> head;
  for (const auto& [name, value] : lines) head.insert(name, value);
  http::Request request{head, {}};
  Seen seen;
  // If the layer never called its handler, Seen would keep the defaults that many rows expect; the
  // count makes that fail.
  int calls = 0;
  base_path_middleware(head, request, [&](http::Request& inner) {
    ++calls;
    const auto* base_path = inner.extensions.get<BasePath>();
    const auto* context = inner.extensions.get<KeloContext>();
    const auto* claims = inner.extensions.get<KeloClaims>();
    EXPECT_NE(base_path, nullptr);
    EXPECT_NE(context, nullptr);
    EXPECT_NE(claims, nullptr);
    if (base_path) seen.base_path = *base_path;
    if (context) seen.context = *context;
    if (claims) seen.claims = *claims;
    return http::Response{};
  });
  EXPECT_EQ(calls, 1);
  return seen;
}

// One header line with this value, or none at all.
HeaderLines header(std::string name, std::optional<std::string> value) {
  if (!value) return {};
  return {{std::move(name), std::move(*value)}};
}

// Names a table row in a failure trace. Bytes outside 0x20 to 0x7E become \x and two hex digits,
// so a tab prints as \x09; quotes and backslashes stay as they are.
std::string printable(const std::optional<std::string>& value) {
  if (!value) return "(no header)";
  std::string text = "\"";
  for (const char c : *value) {
    // Where char is signed, 0xC3 is -61, and -61 >> 4 would index hex at -4.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      text += c;
    } else {
      constexpr char hex[] = "0123456789abcdef";
      text += "\\x";
      text += hex[byte >> 4];
      text += hex[byte & 0xF];
    }
  }
  return text + "\"";
}

// Trailing slashes all go, so "////" ends up empty, while inner double slashes, quotes and percent
// escapes stay. A tab is accepted, but 0x7F, a byte from 0x80 up or a control byte such as 0x01
// discards the whole value.
TEST(RequestContext, ForwardedPrefixBecomesBasePath) {
  const struct {
    std::optional<std::string> header;
    std::string base_path;
  } cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {"/admin/indexer", "/admin/indexer"},
      {"/admin/indexer/", "/admin/indexer"},
      {"/admin/indexer//", "/admin/indexer"},
      {"/", ""},
      {"////", ""},
      {"admin", "admin"},
      {"/a//b/", "/a//b"},
      {"/a b/\"x\"<y>\\z", "/a b/\"x\"<y>\\z"},
      {"/%2F/~", "/%2F/~"},
      {"/ad\tmin/", "/ad\tmin"},
      {"/ind\xC3\xA9xer", ""},  // é in UTF-8
      {"/indexer\x80", ""},
      {"/indexer\x7F", ""},
      {"/indexer\x01", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.header));
    EXPECT_EQ(run_layer(header("x-forwarded-prefix", c.header)).base_path.value, c.base_path);
  }
}

// One plus sign and any leading zeros may come before the digits, so 00018446744073709551615 is
// still the maximum. One above the maximum gives 0 rather than wrapping or stopping at the limit.
// A refused value looks the same as a missing header or a sent 0.
TEST(RequestContext, ContextHeaderIsStrictUnsignedDecimal) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // One row splits its literal after \xA9, since a 2 right behind it would be read as part of the
  // hex escape.
  const struct {
    std::optional<std::string> header;
    std::uint64_t context;
  } cases[] = {
      {std::nullopt, 0},
      {"42", 42},
      {"+42", 42},
      {"0042", 42},
      {"+0042", 42},
      {"0", 0},
      {"18446744073709551615", max},
      {"00018446744073709551615", max},
      {"18446744073709551616", 0},
      {"99999999999999999999999", 0},
      {"-1", 0},
      {"-0", 0},
      {"4 2", 0},
      {"4\t2", 0},
      {"0x10", 0},
      {"1_000", 0},
      {"4.2", 0},
      {"+", 0},
      {"-", 0},
      {"++1", 0},
      {"+-1", 0},
      {"", 0},
      {"4\xC3\xA9"
       "2",
       0},
      {"42\x7F", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.header));
    EXPECT_EQ(run_layer(header("x-kelo-context", c.header)).context.value, c.context);
  }
}

// Empty pieces are kept: "read,,write" gives three claims, and an empty header gives one empty
// claim, unlike a missing header, which gives nullopt. Spaces and tabs are cut only at the ends of
// a piece. One refused byte discards the whole list, even the pieces before it.
TEST(RequestContext, ClaimsAreSplitAtEveryCommaAndTrimmed) {
  const struct {
    std::optional<std::string> header;
    std::optional<Claims> claims;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"read", Claims{"read"}},
      {"read, write", Claims{"read", "write"}},
      {" read , write ", Claims{"read", "write"}},
      {"\tread\t,\t write \t", Claims{"read", "write"}},
      {"read,,write", Claims{"read", "", "write"}},
      {"read,", Claims{"read", ""}},
      {",", Claims{"", ""}},
      {"", Claims{""}},
      {" \t ", Claims{""}},
      {"a b , c\td", Claims{"a b", "c\td"}},
      {"write,read,write", Claims{"write", "read", "write"}},
      {"read, wr\xC3\xAAte", std::nullopt},
      {"read\x7F", std::nullopt},
      {"read\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.header));
    EXPECT_EQ(run_layer(header("x-kelo-claims", c.header)).claims.values, c.claims);
  }
}

// The comparisons alone would pass if nothing had been inserted, since Seen starts with the same
// defaults; the null checks in run_layer rule that out.
TEST(RequestContext, NoHeadersGiveDefaults) {
  const Seen seen = run_layer({{"host", "localhost"}, {"x-forwarded-for", "10.0.0.1"}});
  EXPECT_EQ(seen.base_path, BasePath{});
  EXPECT_EQ(seen.context, KeloContext{});
  EXPECT_EQ(seen.claims, KeloClaims{});
}

TEST(RequestContext, HeaderNamesIgnoreCase) {
  const Seen seen = run_layer({{"X-Forwarded-Prefix", "/admin/"}, {"X-KELO-CONTEXT", "7"}, {"x-Kelo-Claims", "read"}});
  EXPECT_EQ(seen.base_path.value, "/admin");
  EXPECT_EQ(seen.context.value, 7u);
  EXPECT_EQ(seen.claims.values, Claims{"read"});
}

// The later lines hold values that would parse on their own, so taking the last or joining them
// shows up: joined claims would give two entries.
TEST(RequestContext, OnlyFirstOfRepeatedHeaderCounts) {
  const Seen seen = run_layer({
      {"x-forwarded-prefix", "/first/"},
      {"x-kelo-context", "1"},
      {"x-kelo-claims", "first"},
      {"host", "localhost"},
      {"X-Forwarded-Prefix", "/second"},
      {"x-kelo-context", "2"},
      {"x-kelo-claims", "second"},
  });
  EXPECT_EQ(seen.base_path.value, "/first");
  EXPECT_EQ(seen.context.value, 1u);
  EXPECT_EQ(seen.claims.values, Claims{"first"});
}

// The first line of a name is picked before its value is judged. All three first values hold
// refused bytes, so the results equal those for missing headers.
TEST(RequestContext, UnusableFirstOccurrenceIsNotRescuedByLaterOne) {
  const Seen seen = run_layer({
      {"x-forwarded-prefix", "/caf\xC3\xA9"},
      {"x-kelo-context", "\x80"},
      {"x-kelo-claims", "\x01"},
      {"x-forwarded-prefix", "/admin"},
      {"x-kelo-context", "5"},
      {"x-kelo-claims", "read"},
  });
  EXPECT_EQ(seen.base_path.value, "");
  EXPECT_EQ(seen.context.value, 0u);
  EXPECT_EQ(seen.claims.values, std::nullopt);
}

TEST(RequestContextMiddleware, ReturnsInnerResponseUnchanged) {
  static constexpr std::string_view before = "stored before";
  static constexpr std::string_view after = "stored after";
  http::request_header<> head;
  head.insert("x-forwarded-prefix", "/admin/");
  http::Request request{head, {}};
  // Shows that the handler gets the caller's own request object, not a copy.
  http::Request* inner_request = nullptr;

  const http::Response response = base_path_middleware(head, request, [&](http::Request& inner) {
    inner_request = &inner;
    http::Response answer;
    answer.status = http::status::non_authoritative_information;
    answer.add("x-one", "1");
    answer.add("vary", "accept");
    answer.body = http::Body{before, "made here", after};
    return answer;
  });

  EXPECT_EQ(inner_request, &request);
  EXPECT_EQ(response.status, http::status::non_authoritative_information);
  ASSERT_EQ(response.fields.size(), 2u);
  EXPECT_EQ(response.fields[0].name, "x-one");
  EXPECT_EQ(response.fields[0].value, "1");
  EXPECT_EQ(response.fields[1].name, "vary");
  EXPECT_EQ(response.fields[1].value, "accept");
  // Addresses are compared, not text: a copy of the stored bytes would read the same and still
  // fail here.
  EXPECT_EQ(response.body.before.data(), before.data());
  EXPECT_EQ(response.body.before.size(), before.size());
  EXPECT_EQ(response.body.inserted, "made here");
  EXPECT_EQ(response.body.after.data(), after.data());
  EXPECT_EQ(response.body.after.size(), after.size());
}

// The layer writes all three values even when a header is missing: 3 gives way to 9, and "/stale"
// and the stale claim give way to the defaults.
TEST(RequestContextMiddleware, ReplacesValuesAlreadyOnTheRequest) {
  http::request_header<> head;
  head.insert("x-kelo-context", "9");
  http::Request request{head, {}};
  request.extensions.insert(BasePath{"/stale"});
  request.extensions.insert(KeloContext{3});
  request.extensions.insert(KeloClaims{Claims{"stale"}});

  base_path_middleware(head, request, [](http::Request&) { return http::Response{}; });

  ASSERT_NE(request.extensions.get<BasePath>(), nullptr);
  ASSERT_NE(request.extensions.get<KeloContext>(), nullptr);
  ASSERT_NE(request.extensions.get<KeloClaims>(), nullptr);
  EXPECT_EQ(request.extensions.get<BasePath>()->value, "");
  EXPECT_EQ(request.extensions.get<KeloContext>()->value, 9u);
  EXPECT_EQ(request.extensions.get<KeloClaims>()->values, std::nullopt);
}

TEST(RequestContextMiddleware, ReadsTheHeaderMapItIsGiven) {
  // The layer works on the copy of the headers taken as the request entered it, not on the head.
  http::request_header<> head;
  head.insert("x-forwarded-prefix", "/from-head");
  http::fields copy;
  copy.insert("x-forwarded-prefix", "/from-copy/");
  http::Request request{head, {}};

  base_path_middleware(copy, request, [](http::Request&) { return http::Response{}; });

  ASSERT_NE(request.extensions.get<BasePath>(), nullptr);
  EXPECT_EQ(request.extensions.get<BasePath>()->value, "/from-copy");
}

}  // namespace
}  // namespace kelo::ui
