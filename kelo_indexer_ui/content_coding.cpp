/*
 * Picks the coding of an answer from the request's accept-encoding lines. Every list entry of
 * every line is read into one shared set of weights, and only then are the offered codings
 * compared, so the order of entries does not matter. Weights are whole thousandths, which keeps
 * the comparison exact.
 */
#include "kelo_indexer_ui/content_coding.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "common/ascii_case.hpp"
#include "common/text.hpp"

namespace kelo::ui {
namespace {

// A weight in thousandths (1000 is q=1), from qvalue = ("0" ["." 0*3DIGIT]) / ("1" ["." 0*3"0"]).
std::optional<int> parse_weight(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  int weight = text[0] == '1' ? 1000 : 0;
  if (text.size() == 1) return weight;
  // Five characters hold the longest form, such as "0.125"; "0." and "1." pass too, with no digits
  // to add.
  if (text[1] != '.' || text.size() > 5) return std::nullopt;
  int scale = 100;
  for (const char digit : text.substr(2)) {
    if (digit < '0' || digit > '9' || (weight == 1000 && digit != '0')) return std::nullopt;
    // For "0.85" the digits add 800 and then 50, which gives 850.
    weight += (digit - '0') * scale;
    scale /= 10;
  }
  return weight;
}

// What the header says of each coding: its weight where named, nothing where not.
struct Weights {
  // Nothing and 0 differ: a coding without a weight falls back to "*", while one given 0 is
  // refused even when "*" is acceptable.
  std::optional<int> brotli, gzip, identity, any;
};

// Everything after the first ";" of `text`; empty when there is none.
std::string_view after_semicolon(std::string_view text) {
  const auto at = text.find(';');
  return at == std::string_view::npos ? std::string_view{} : text.substr(at + 1);
}

void read_entry(std::string_view entry, Weights& weights) {
  const std::string_view name = trim_blanks(entry.substr(0, entry.find(';')));
  int weight = 1000;
  for (std::string_view rest = after_semicolon(entry); !rest.empty(); rest = after_semicolon(rest)) {
    const std::string_view parameter = trim_blanks(rest.substr(0, rest.find(';')));
    const auto equals = parameter.find('=');
    // Parameters other than q are passed over, and of several q the last one counts.
    if (equals == std::string_view::npos || !ascii_iequals(trim_blanks(parameter.substr(0, equals)), "q")) continue;
    const auto parsed = parse_weight(trim_blanks(parameter.substr(equals + 1)));
    // Leaves before a slot is touched, so a weight from an earlier valid entry for the same coding
    // stays.
    if (!parsed) return;
    weight = *parsed;
  }
  std::optional<int>* slot = nullptr;
  if (ascii_iequals(name, "br")) {
    slot = &weights.brotli;
  } else if (ascii_iequals(name, "gzip") || ascii_iequals(name, "x-gzip")) {
    slot = &weights.gzip;
  } else if (ascii_iequals(name, "identity")) {
    slot = &weights.identity;
  } else if (name == "*") {
    slot = &weights.any;
  }
  // Named twice: the better weight counts.
  if (slot != nullptr) *slot = std::max(slot->value_or(0), weight);
}

}  // namespace

http::FieldText content_coding_name(ContentCoding coding) noexcept {
  switch (coding) {
    case ContentCoding::brotli: return "br";
    case ContentCoding::gzip: return "gzip";
    case ContentCoding::identity: break;
  }
  return "";
}

ContentCoding choose_content_coding(const boost::beast::http::fields& headers, OfferedCodings offered) {
  const auto lines = headers.equal_range(boost::beast::http::field::accept_encoding);
  if (lines.first == lines.second) return ContentCoding::identity;
  Weights weights;
  for (auto line = lines.first; line != lines.second; ++line) {
    for_each_list_item(std::string_view(line->value()), [&](std::string_view entry) {
      if (!entry.empty()) read_entry(entry, weights);
    });
  }
  const int any = weights.any.value_or(0);
  // Unnamed, identity is acceptable but wanted least: any named coding goes first.
  const int identity = weights.identity.value_or(weights.any.value_or(1));
  // In the order ties are broken in.
  const std::array<std::pair<ContentCoding, int>, 3> candidates{{
      {ContentCoding::brotli, offered.brotli ? weights.brotli.value_or(any) : 0},
      {ContentCoding::gzip, offered.gzip ? weights.gzip.value_or(any) : 0},
      {ContentCoding::identity, identity},
  }};
  ContentCoding chosen = ContentCoding::identity;
  int best = 0;
  for (const auto& [coding, weight] : candidates) {
    // Strictly greater, so a tie keeps the earlier candidate: "br;q=0.001" weighs 1, as unnamed
    // identity does, and brotli is sent if offered. A weight of 0 never wins. With both forms
    // offered, "gzip;q=0.5, *;q=0.1" gives 100, 500 and 100, so gzip is chosen.
    if (weight > best) {
      chosen = coding;
      best = weight;
    }
  }
  return chosen;
}

}  // namespace kelo::ui
