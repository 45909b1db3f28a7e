/*
 * Tests how an if-none-match header is matched against a tag, and how digests are written as tags
 * and as policy sources. The header cases build real field lists, since the value may be spread
 * over several lines. The digest cases compare with known SHA-256 results, so a change of
 * algorithm, length or encoding shows.
 */
#include "kelo_indexer_ui/entity_tag.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelo_indexer_ui/digest.hpp"

namespace kelo::ui {
namespace {

// Weak comparison: a "W/" before the tag is ignored, but only with a capital W, and the tag itself
// must match in case and length.
TEST(EntityTag, IfNoneMatchNamesTheTagWeaklyInAnyOfItsLists) {
  const std::string tag = "\"0a1b2c\"";
  const struct {
    std::vector<std::string> lines;
    bool names;
  } cases[] = {
      {{}, false},
      {{""}, false},
      {{"\"0a1b2c\""}, true},
      {{"W/\"0a1b2c\""}, true},
      {{"\"other\", \"0a1b2c\""}, true},
      {{"\"other\",W/\"0a1b2c\" , \"more\""}, true},
      {{"\"other\"", "\"0a1b2c\""}, true},
      {{"*"}, true},
      {{" * "}, true},
      {{"\"0a1b2\""}, false},
      {{"\"0A1B2C\""}, false},
      {{"0a1b2c"}, false},
      {{"w/\"0a1b2c\""}, false},
      {{"\"0a1b2c"}, false},
      // A tag may hold a comma; the list is read tag by tag.
      {{"\"x,\"0a1b2c\"\""}, false},
      {{"\"a,b\", \"0a1b2c\""}, true},
      // Read up to the first malformed entry.
      {{"junk, \"0a1b2c\""}, false},
      {{"\"a\" junk, \"0a1b2c\""}, false},
      {{"\"a\", *"}, false},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const std::string& line : c.lines) label += "[" + line + "]";
    SCOPED_TRACE(label);
    boost::beast::http::fields headers;
    // insert() adds a line beside those already there, where set() would replace them and leave
    // only the last.
    for (const std::string& line : c.lines) headers.insert(boost::beast::http::field::if_none_match, line);
    EXPECT_EQ(if_none_match_names(headers, tag), c.names);
  }
  // "*" matches whatever the tag is, even an empty string, while the header's quoted empty tag
  // does not match a tag that has no quotes.
  boost::beast::http::fields star;
  star.insert(boost::beast::http::field::if_none_match, "*");
  EXPECT_TRUE(if_none_match_names(star, ""));
  boost::beast::http::fields empty_tag;
  empty_tag.insert(boost::beast::http::field::if_none_match, "\"\"");
  EXPECT_FALSE(if_none_match_names(empty_tag, ""));
}

// The tag is the first 32 hex digits of the digest, within quotes; the policy source holds the
// whole digest in base64.
TEST(Digest, TagsAndSourcesAreThoseOfTheBytes) {
  // SHA-256 of "abc": ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.
  EXPECT_EQ(strong_etag({"abc"}), "\"ba7816bf8f01cfea414140de5dae2223\"");
  // The pieces are hashed as one run of bytes, so neither where they are cut nor an empty piece
  // changes the tag.
  EXPECT_EQ(strong_etag({"a", "", "bc"}), strong_etag({"abc"}));
  EXPECT_NE(strong_etag({"abd"}), strong_etag({"abc"}));
  EXPECT_EQ(sha256_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  EXPECT_EQ(sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

}  // namespace
}  // namespace kelo::ui
