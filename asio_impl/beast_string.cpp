// Beast's case-insensitive comparisons, in place of those of Boost 1.81
// (boost/beast/core/impl/string.ipp, which asio_impl.cpp leaves out). Its `iequals` reads one byte
// past the end of both texts whenever their case differs: the parser calls it on the tokens of
// `connection` and `transfer-encoding`, where a folded value ends at the end of the parser's own
// 4 KiB array, and the fields call it on names and values. Every caller inside Beast gets this
// definition instead.

#include <algorithm>

#include <boost/beast/core/string.hpp>

#include "common/ascii_case.hpp"

namespace boost::beast {

bool iequals(string_view lhs, string_view rhs) { return kelo::ascii_iequals(lhs, rhs); }

bool iless::operator()(string_view lhs, string_view rhs) const {
  return std::lexicographical_compare(lhs.begin(), lhs.end(), rhs.begin(), rhs.end(),
                                      [](char a, char b) { return kelo::ascii_lower(a) < kelo::ascii_lower(b); });
}

}  // namespace boost::beast
