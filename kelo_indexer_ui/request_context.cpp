#include "kelo_indexer_ui/request_context.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "common/text.hpp"

namespace kelo::ui {

namespace {

bool is_usable_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
}

}  // namespace

std::optional<std::string_view> usable_header(const boost::beast::http::fields& headers, std::string_view name) {
  // find() returns the first line by arrival order, so a repeated header is decided by its first.
  const auto field = headers.find(name);
  if (field == headers.end()) return std::nullopt;
  const std::string_view value = field->value();
  if (!std::all_of(value.begin(), value.end(), is_usable_byte)) return std::nullopt;
  return value;
}

BasePath parse_base_path(std::optional<std::string_view> value) {
  std::string_view text = value.value_or(std::string_view{});
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return BasePath{std::string(text)};
}

KeloContext parse_kelo_context(std::optional<std::string_view> value) {
  if (!value) return {};
  std::string_view text = *value;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // from_chars reads no sign for an unsigned type, so "-1" or a second "+" fail here too; it
  // fails on an empty text and reports overflow instead of wrapping.
  std::uint64_t number = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number, 10);
  if (error != std::errc{} || stop != end) return {};
  return KeloContext{number};
}

KeloClaims parse_kelo_claims(std::optional<std::string_view> value) {
  if (!value) return {};
  std::vector<std::string> claims;
  for_each_list_item(*value, [&claims](std::string_view claim) { claims.emplace_back(claim); });
  return KeloClaims{std::move(claims)};
}

void insert_request_context(const boost::beast::http::fields& headers, http::Extensions& extensions) {
  extensions.insert(parse_base_path(usable_header(headers, "x-forwarded-prefix")));
  extensions.insert(parse_kelo_context(usable_header(headers, "x-kelo-context")));
  extensions.insert(parse_kelo_claims(usable_header(headers, "x-kelo-claims")));
}

}  // namespace kelo::ui
