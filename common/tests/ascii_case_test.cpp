// Comparisons without regard to case, each text in a heap block of exactly its size, so that a
// read past either end is a finding under ASan: the project's own, and Beast's, which the project
// replaces with it.

#include <cstring>
#include <memory>
#include <string_view>

#include <boost/beast/core/string.hpp>
#include <gtest/gtest.h>

#include "common/ascii_case.hpp"

namespace kelo {
namespace {

// `text` copied into a heap block of its size, no terminating byte.
class ExactCopy {
 public:
  explicit ExactCopy(std::string_view text) : bytes_(std::make_unique<char[]>(text.size())), size_(text.size()) {
    std::memcpy(bytes_.get(), text.data(), text.size());
  }
  std::string_view view() const { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_;
};

struct Comparison {
  std::string_view a;
  std::string_view b;
  bool equal;
};

constexpr Comparison comparisons[] = {
    {"https://", "HTTPS://", true},  // the case differs up to the very end
    {"chunked", "chunkeD", true},
    {"Close", "close", true},
    {"100-continue", "100-CONTINUE", true},
    {"", "", true},
    {"chunked", "chunked", true},
    {"chunked", "chunk", false},
    {"chunked", "Chunkes", false},
    {"a", "b", false},
    {"[", "{", false},                // 0x5B and 0x7B: apart by the same bit as a letter's cases
    {"\xC3\xA9", "\xC3\x89", false},  // no case folding beyond ASCII
};

TEST(AsciiCase, ComparesWithinBothTexts) {
  for (const auto& [a, b, equal] : comparisons) {
    const ExactCopy left(a);
    const ExactCopy right(b);
    EXPECT_EQ(ascii_iequals(left.view(), right.view()), equal) << a << " and " << b;
    EXPECT_EQ(boost::beast::iequals(left.view(), right.view()), equal) << a << " and " << b;
    EXPECT_EQ(boost::beast::iequals(right.view(), left.view()), equal) << b << " and " << a;
  }
}

TEST(AsciiCase, BeastOrdersAsLowerCase) {
  const boost::beast::iless less;
  EXPECT_TRUE(less(ExactCopy("Alpha").view(), ExactCopy("beta").view()));
  EXPECT_FALSE(less(ExactCopy("BETA").view(), ExactCopy("alpha").view()));
  EXPECT_FALSE(less(ExactCopy("Host").view(), ExactCopy("host").view()));
  EXPECT_TRUE(less(ExactCopy("hos").view(), ExactCopy("HOST").view()));
}

}  // namespace
}  // namespace kelo
