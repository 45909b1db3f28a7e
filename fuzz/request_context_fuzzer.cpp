// The request-context layer on any set of header lines, checked against what it promises its
// handlers: the first occurrence of each header decides, an unusable value counts as missing, and
// each extension keeps the form handlers rely on whatever the proxy sent.
//
// Input: header lines separated by "\n", each split at its first ":" into name and value. A value
// may hold any byte but a line feed; the spaces and tabs around it are not part of it, as HTTP
// reads a header value (and as the header map stores one).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "kelo_indexer_ui/request_context.hpp"

namespace {

using namespace kelo::ui;
namespace http = kelo::http;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view without_blanks_around(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

struct HeaderLine {
  std::string_view name;
  std::string_view value;
};

std::vector<HeaderLine> header_lines(std::string_view input) {
  std::vector<HeaderLine> lines;
  while (!input.empty()) {
    const std::string_view line = input.substr(0, input.find('\n'));
    input.remove_prefix(std::min(line.size() + 1, input.size()));
    const auto colon = line.find(':');
    // A header line needs a name.
    if (colon == 0 || colon == std::string_view::npos) continue;
    lines.push_back({line.substr(0, colon), without_blanks_around(line.substr(colon + 1))});
  }
  return lines;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_usable(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
}

// What the layer must act on: the first line of that name, and only if its value is usable.
std::optional<std::string_view> deciding_value(const std::vector<HeaderLine>& lines, std::string_view name) {
  const auto first =
      std::find_if(lines.begin(), lines.end(), [&](const HeaderLine& l) { return same_name(l.name, name); });
  if (first == lines.end() || !is_usable(first->value)) return std::nullopt;
  return first->value;
}

bool only_blanks(std::string_view text) { return std::all_of(text.begin(), text.end(), is_blank); }

// The decimal number an unsigned 64-bit context may be: an optional "+", then digits only, at
// most 2^64 - 1 once leading zeros are dropped.
std::uint64_t expected_context(std::optional<std::string_view> value) {
  if (!value) return 0;
  std::string_view digits = *value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  constexpr std::string_view largest = "18446744073709551615";
  if (digits.size() > largest.size() || (digits.size() == largest.size() && digits > largest)) return 0;
  std::uint64_t number = 0;
  for (const char c : digits) number = number * 10 + static_cast<std::uint64_t>(c - '0');
  return number;
}

void check_base_path(const BasePath& base_path, std::optional<std::string_view> prefix) {
  KELO_FUZZ_CHECK(base_path.value.empty() || base_path.value.back() != '/');
  if (!prefix) {
    KELO_FUZZ_CHECK(base_path.value.empty());
    return;
  }
  // The prefix itself, less its trailing slashes and nothing else.
  KELO_FUZZ_CHECK(prefix->starts_with(base_path.value));
  const std::string_view removed = prefix->substr(base_path.value.size());
  KELO_FUZZ_CHECK(std::all_of(removed.begin(), removed.end(), [](char c) { return c == '/'; }));
}

void check_claims(const KeloClaims& claims, std::optional<std::string_view> value) {
  KELO_FUZZ_CHECK(claims.values.has_value() == value.has_value());
  if (!value) return;
  const std::vector<std::string>& items = *claims.values;
  KELO_FUZZ_CHECK(items.size() == static_cast<std::size_t>(std::count(value->begin(), value->end(), ',')) + 1);
  // Each item is its comma-separated piece of the value with only the blanks around it removed.
  std::string_view rest = *value;
  for (const std::string& item : items) {
    const std::string_view piece = rest.substr(0, rest.find(','));
    rest.remove_prefix(std::min(piece.size() + 1, rest.size()));
    KELO_FUZZ_CHECK(item.empty() || (!is_blank(item.front()) && !is_blank(item.back())));
    const std::size_t start = item.empty() ? piece.size() : piece.find(item);
    KELO_FUZZ_CHECK(start != std::string_view::npos);
    KELO_FUZZ_CHECK(only_blanks(piece.substr(0, start)));
    KELO_FUZZ_CHECK(only_blanks(piece.substr(start + item.size())));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<HeaderLine> lines = header_lines({reinterpret_cast<const char*>(data), size});
  http::request_header<> head;
  for (const HeaderLine& line : lines) head.insert(line.name, line.value);

  http::Request request{head};
  // Values an earlier layer left behind must be replaced, not kept.
  request.extensions.insert(BasePath{"stale/"});
  request.extensions.insert(KeloContext{7});
  request.extensions.insert(KeloClaims{std::vector<std::string>{"stale"}});

  int calls = 0;
  BasePath base_path;
  KeloContext context;
  KeloClaims claims;
  const http::Response response = base_path_middleware(head, request, [&](http::Request& inner) {
    ++calls;
    const auto* seen_base_path = inner.extensions.get<BasePath>();
    const auto* seen_context = inner.extensions.get<KeloContext>();
    const auto* seen_claims = inner.extensions.get<KeloClaims>();
    KELO_FUZZ_CHECK(seen_base_path != nullptr && seen_context != nullptr && seen_claims != nullptr);
    base_path = *seen_base_path;
    context = *seen_context;
    claims = *seen_claims;
    http::Response inner_response;
    inner_response.status = http::status::accepted;
    inner_response.add("x-inner", "kept");
    inner_response.body.before = "inner";
    return inner_response;
  });

  KELO_FUZZ_CHECK(calls == 1);
  // The inner answer comes back as it was.
  KELO_FUZZ_CHECK(response.status == http::status::accepted);
  KELO_FUZZ_CHECK(response.fields.size() == 1 && response.fields[0].name == "x-inner" &&
                  response.fields[0].value == "kept");
  KELO_FUZZ_CHECK(response.body.size() == 5 && response.body.before == "inner");

  check_base_path(base_path, deciding_value(lines, "x-forwarded-prefix"));
  KELO_FUZZ_CHECK(context.value == expected_context(deciding_value(lines, "x-kelo-context")));
  check_claims(claims, deciding_value(lines, "x-kelo-claims"));
  return 0;
}
