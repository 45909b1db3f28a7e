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
      {"\xef\xbf\xbd", 3},        // U+FFFD itself
      {"ab\xff", 2},              // never a UTF-8 byte
      {"ab\xc0\xaf", 2},          // overlong "/"
      {"\xe0\x80\xaf", 0},        // overlong three-byte form
      {"\xed\xa0\x80", 0},        // a surrogate
      {"\xf4\x90\x80\x80", 0},    // above U+10FFFF
      {"x\xe2\x82", 1},           // cut short
      {"\xc3\xa9\x80", 2},        // a lone continuation byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8_prefix(c.text), c.valid) << testing::PrintToString(c.text);
    EXPECT_EQ(is_valid_utf8(c.text), c.valid == c.text.size());
  }
}

}  // namespace
}  // namespace kelo
