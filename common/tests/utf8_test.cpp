#include <gtest/gtest.h>

#include "common/utf8.hpp"

namespace kelo {
namespace {

TEST(Utf8, FindsTheLongestValidPrefix) {
  struct Case {
    std::string text;
    std::size_t valid;
  };
  const Case cases[] = {
      {"", 0},
      {"plain ascii", 11},
      {"caf\xc3\xa9", 5},
      {"\xf0\x9f\x98\x80 smile", 10},
      {"\xef\xbf\xbd", 3},      // U+FFFD itself
      {"ab\xff", 2},            // never a UTF-8 byte
      {"ab\xc0\xaf", 2},        // overlong "/"
      {"\xe0\x80\xaf", 0},      // overlong three-byte form
      {"\xed\xa0\x80", 0},      // a surrogate
      {"\xf4\x90\x80\x80", 0},  // above U+10FFFF
      {"x\xe2\x82", 1},         // cut short
      {"\xc3\xa9\x80", 2},      // a lone continuation byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8_prefix(c.text), c.valid) << testing::PrintToString(c.text);
    EXPECT_EQ(is_valid_utf8(c.text), c.valid == c.text.size());
  }
}

TEST(Utf8, ReplacesEachMaximalInvalidSubpart) {
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    std::string text;
    std::string replaced;
  };
  // Literals split before a letter that would otherwise extend their hex escape.
  // clang-format off
  const Case cases[] = {
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},  // valid, unchanged
      {"a\x80\xbf" "b", "a" + fffd + fffd + "b"},     // lone continuation bytes, one each
      {"a\xf0\x9f\x98" "b", "a" + fffd + "b"},       // cut short inside: one for the lot
      {"a\xe2\x82", "a" + fffd},                     // cut short at the end
      {"\xe0\x80\xaf", fffd + fffd + fffd},          // overlong: the lead alone is the subpart
      {"\xed\xa0\x80", fffd + fffd + fffd},          // a surrogate
      {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xfe\xff", fffd + fffd},                     // never UTF-8 bytes
      {"\xc3\xc3\xa9", fffd + "\xc3\xa9"},           // a lead interrupted by another lead
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(replace_invalid_utf8(c.text), c.replaced) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace kelo
