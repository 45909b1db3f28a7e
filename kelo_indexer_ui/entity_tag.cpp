#include "kelo_indexer_ui/entity_tag.hpp"

#include "common/text.hpp"

namespace kelo::ui {
namespace {

// Whether the list `text` (entity tags separated by commas) names `etag`. An
// opaque tag may hold commas itself, so the list is read tag by tag, not split at commas.
bool list_names(std::string_view text, std::string_view etag) {
  constexpr std::string_view blanks_and_commas = " \t,";
  while (true) {
    const auto start = text.find_first_not_of(blanks_and_commas);
    if (start == std::string_view::npos) return false;
    text.remove_prefix(start);
    if (text.starts_with("W/")) text.remove_prefix(2);
    if (!text.starts_with('"')) return false;
    const auto close = text.find('"', 1);
    if (close == std::string_view::npos) return false;
    if (!etag.empty() && text.substr(0, close + 1) == etag) return true;
    text.remove_prefix(close + 1);
    // After a tag only blanks, then a comma or the end.
    const auto next = text.find_first_not_of(" \t");
    if (next != std::string_view::npos && text[next] != ',') return false;
  }
}

}  // namespace

bool if_none_match_names(const boost::beast::http::fields& headers, std::string_view etag) {
  const auto lines = headers.equal_range(boost::beast::http::field::if_none_match);
  for (auto line = lines.first; line != lines.second; ++line) {
    const std::string_view value(line->value());
    if (trim_blanks(value) == "*" || list_names(value, etag)) return true;
  }
  return false;
}

}  // namespace kelo::ui
