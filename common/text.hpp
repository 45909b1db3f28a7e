#pragma once

// Small text rules shared by the readers of header values and of the log filter.

#include <string_view>

namespace kelo {

// `text` without the spaces and tabs at either end.
constexpr std::string_view trim_blanks(std::string_view text) noexcept {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Calls `each` with every item of the comma-separated list `text`, in order, each without the
// blanks around it. Empty items are passed too ("a,,b" has three, "" has one): whether they count
// is the caller's rule.
template <class Each>
constexpr void for_each_list_item(std::string_view text, Each&& each) {
  while (true) {
    const auto comma = text.find(',');
    each(trim_blanks(text.substr(0, comma)));
    if (comma == std::string_view::npos) return;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace kelo
