#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelo {

namespace utf8_detail {

// What a sequence that starts with `lead` must be: its length in bytes (0 when the byte cannot
// start one) and the range of its first continuation byte, which rules out overlong forms,
// surrogates and everything above U+10FFFF.
struct SequenceRule {
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
};

constexpr SequenceRule sequence_rule(unsigned char lead) noexcept {
  if (lead < 0x80) return {1};
  if (lead >= 0xC2 && lead <= 0xDF) return {2};
  if (lead == 0xE0) return {3, 0xA0};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3};
  if (lead == 0xF0) return {4, 0x90};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  if (lead >= 0xF1 && lead <= 0xF3) return {4};
  return {};
}

}  // namespace utf8_detail

// The length of the longest prefix of `text` that is well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF). Equal to text.size() exactly when the whole text is valid.
inline std::size_t valid_utf8_prefix(std::string_view text) noexcept {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const utf8_detail::SequenceRule rule = utf8_detail::sequence_rule(bytes[i]);
    if (rule.length == 0 || size - i < rule.length) return i;
    if (rule.length > 1 && (bytes[i + 1] < rule.low || bytes[i + 1] > rule.high)) return i;
    for (std::size_t k = 2; k < rule.length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return i;
    }
    i += rule.length;
  }
  return size;
}

inline bool is_valid_utf8(std::string_view text) noexcept { return valid_utf8_prefix(text) == text.size(); }

// `text` with every maximal invalid subpart replaced by U+FFFD, the usual lossy decoding: a
// truncated sequence becomes one replacement character, a stray byte becomes one each.
inline std::string replace_invalid_utf8(std::string_view text) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t good = valid_utf8_prefix(text);
    out.append(text.substr(0, good));
    text.remove_prefix(good);
    if (text.empty()) break;

    // The sequence at the front is invalid: skip its lead and the continuation bytes that still
    // fitted, which is the maximal subpart.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const utf8_detail::SequenceRule rule = utf8_detail::sequence_rule(bytes[0]);
    std::size_t skip = 1;
    if (rule.length > 1 && text.size() > 1 && bytes[1] >= rule.low && bytes[1] <= rule.high) {
      skip = 2;
      while (skip < rule.length && skip < text.size() && (bytes[skip] & 0xC0) == 0x80) ++skip;
    }
    out.append(replacement);
    text.remove_prefix(skip);
  }
  return out;
}

}  // namespace kelo
