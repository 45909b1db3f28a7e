#include "kelo_indexer_ui/content_coding.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelo::ui {
namespace {

using enum ContentCoding;

struct CodingCase {
  std::vector<std::string> lines;  // the request's accept-encoding lines; none: no header
  ContentCoding with_both;         // the file has a Brotli and a gzip form
  ContentCoding with_gzip_alone;   // it has a gzip form only
};

TEST(ContentCoding, FollowsTheWeightsOfEveryAcceptEncodingLine) {
  const CodingCase cases[] = {
      {{}, identity, identity},
      {{""}, identity, identity},
      {{"br"}, brotli, identity},
      {{"gzip"}, gzip, gzip},
      {{"x-gzip"}, gzip, gzip},
      // What browsers send: every coding at 1, so the smaller form.
      {{"gzip, deflate, br, zstd"}, brotli, gzip},
      {{"GZIP, BR"}, brotli, gzip},
      {{"gzip;q=0.5, br;q=0.4"}, gzip, gzip},
      {{"br;q=1.0, gzip;q=1"}, brotli, gzip},
      {{"br ; q = 0.9 , gzip;Q=0.8"}, brotli, gzip},
      {{"br;q=0.001"}, brotli, identity},
      {{"br;q=0"}, identity, identity},
      {{"br;q=0.000, gzip;q=0.0"}, identity, identity},
      // A named coding goes before identity unless identity weighs more.
      {{"identity;q=1, br;q=0.5"}, identity, identity},
      {{"identity;q=0.4, br;q=0.5"}, brotli, identity},
      {{"identity;q=0, gzip;q=0.2"}, gzip, gzip},
      // "*" stands for what is not named, identity too.
      {{"*"}, brotli, gzip},
      {{"*;q=0.5, br;q=0"}, gzip, gzip},
      {{"*;q=0"}, identity, identity},
      {{"*;q=0, identity"}, identity, identity},
      {{"deflate, compress"}, identity, identity},
      // Lines are read together.
      {{"deflate", "br"}, brotli, identity},
      {{"gzip;q=0.2", "br;q=0.3"}, brotli, gzip},
      // A weight that is not a q-value counts for nothing: the entry is passed over.
      {{"br;q=2, gzip"}, gzip, gzip},
      {{"br;q=1.5, gzip;q=0.1"}, gzip, gzip},
      {{"br;q=0.1234, gzip;q=0.1"}, gzip, gzip},
      {{"br;q=, gzip"}, gzip, gzip},
      {{"br;q=.5"}, identity, identity},
      {{"br;q=0.5x"}, identity, identity},
      // Other parameters are passed over; the entry stays.
      {{"br;level=5"}, brotli, identity},
      {{",,br,,"}, brotli, identity},
      {{"br;"}, brotli, identity},
      // Named twice, the better weight.
      {{"br;q=0, br;q=0.3"}, brotli, identity},
  };
  for (const CodingCase& c : cases) {
    std::string label;
    for (const std::string& line : c.lines) label += "[" + line + "]";
    SCOPED_TRACE(label);
    boost::beast::http::fields headers;
    for (const std::string& line : c.lines) headers.insert(boost::beast::http::field::accept_encoding, line);
    headers.insert(boost::beast::http::field::accept, "br");  // another header with the name in it
    EXPECT_EQ(choose_content_coding(headers, {.brotli = true, .gzip = true}), c.with_both);
    EXPECT_EQ(choose_content_coding(headers, {.brotli = false, .gzip = true}), c.with_gzip_alone);
    EXPECT_EQ(choose_content_coding(headers, {}), identity);
  }
}

TEST(ContentCoding, NamesTheCodingsAsContentEncodingDoes) {
  EXPECT_EQ(content_coding_name(brotli), "br");
  EXPECT_EQ(content_coding_name(gzip), "gzip");
  EXPECT_EQ(content_coding_name(identity), "");
}

}  // namespace
}  // namespace kelo::ui
