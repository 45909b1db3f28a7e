#pragma once

// Comparing text without regard to the case of ASCII letters, as HTTP compares field names,
// tokens and URI schemes. Every byte read lies inside both texts.

#include <cstddef>
#include <string_view>

namespace kelo {

constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `a` and `b` hold the same bytes but for the case of ASCII letters. Texts of different
// sizes differ; otherwise only indexes below the common size are read.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace kelo
