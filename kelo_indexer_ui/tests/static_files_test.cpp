/*
 * Checks the files built into the program and the answers made from them, calling the code
 * directly with no socket. Requests are put together by serve(), and expect_page() works out the
 * whole expected answer from the embedded document, the base path's snippet and the tag of the
 * bytes sent. The pages prepared for a base path are kept for the life of the process and their
 * number is limited, so tests that expect a compressed page must run before the one that fills the
 * remaining places. The snippet's escaping is finally proved by having node run it.
 */
#include "kelo_indexer_ui/static_files.hpp"

#include <unistd.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kelo_indexer_ui/digest.hpp"
#include "kelo_indexer_ui/embedded_page.hpp"
#include "kelo_indexer_ui/sealed_page_cache.hpp"
#include "test_support/content_decoding.hpp"

namespace kelo::ui {
namespace {

namespace fs = std::filesystem;

// The snippet goes right before this tag. The same constant is used to find the place and to check
// where the second half of the page begins.
constexpr std::string_view head_close = "</head>";

// Three steps up from this source file: its tests folder, the component, then the root that holds
// third_party. It relies on the path the compiler was given still leading to the sources when the
// test runs.
const fs::path source_root = fs::path(__FILE__).parent_path().parent_path().parent_path();

// Binary mode and stream-buffer iterators keep all bytes, white space included. A file that cannot
// be opened yields an empty string, which is why callers assert that the result is not empty
// before comparing.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A body is three pieces sent in this order, so that a page can be sent around its snippet without
// being copied. The tests compare the joined bytes.
std::string body_bytes(const http::Body& body) {
  std::string bytes;
  bytes.append(body.before).append(body.inserted).append(body.after);
  return bytes;
}

std::string body_bytes(const http::Response& response) { return body_bytes(response.body); }

// The page as it must reach the browser: every "</head>" preceded by the snippet.
std::string page_with_snippet(std::string_view document, const std::string& snippet) {
  // Finds the tag by its own search, not by the offset that serving uses. With "a</head>b" and
  // snippet S, the tag is found at 1, "a", S and the tag are written, the search goes on from 8,
  // and the rest adds "b": "aS</head>b".
  std::string page;
  std::size_t from = 0;
  for (auto at = document.find(head_close); at != std::string_view::npos; at = document.find(head_close, from)) {
    page.append(document.substr(from, at - from)).append(snippet).append(head_close);
    from = at + head_close.size();
  }
  // Whatever follows the last tag, or the whole document when there is no tag.
  page.append(document.substr(from));
  return page;
}

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  // Moves on by one character, so overlapping matches count as well: "aa" occurs twice in "aaa".
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A request head as the router hands it on.
struct Ask {
  // The defaults make an empty Ask a plain GET of the page; a test names only what it changes.
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers{};
  http::verb method = http::verb::get;
};

// Calls the static handler as the router would, with the head alone and no body. The version 11 is
// how the HTTP library writes HTTP/1.1, and headers are inserted, not set, so a repeated name
// would stay as separate fields.
http::Response serve(const BasePath& base_path, const Ask& ask, const PageSettings& settings = {}) {
  http::request_header<> head;
  head.method(ask.method);
  head.target(ask.target);
  head.version(11);
  for (const auto& [name, value] : ask.headers) head.insert(name, value);
  return serve_static(base_path, head, settings);
}

// Copies the fields into plain pairs and keeps their order, so comparing two results also catches
// a moved or doubled field.
std::vector<std::pair<std::string, std::string>> fields_of(const http::Response& response) {
  std::vector<std::pair<std::string, std::string>> fields;
  for (const http::Field& field : response.fields) fields.emplace_back(field.name, field.value);
  return fields;
}

// The script text of the snippet, as the browser hashes it.
std::string snippet_script(const BasePath& base_path) {
  // Cuts off the 8 characters of "<script>" and the 9 of "</script>". For an empty base path 20 of
  // the 37 characters remain: window.BASE_PATH="";
  const std::string snippet = base_path_snippet(base_path);
  return snippet.substr(8, snippet.size() - 8 - 9);
}

// The hash in the policy covers the script text, which contains the base path, so two base paths
// have two policies.
std::string policy_for(const BasePath& base_path, std::string_view frame_ancestors = "'self'") {
  return page_content_security_policy(sha256_source(snippet_script(base_path)), frame_ancestors);
}

// The bytes a browser reads from the answer, decoded as its content-encoding says.
std::string decoded_body(const http::Response& response) {
  // Bytes that do not decode become "!", which cannot equal a page, so a broken encoding fails the
  // comparison without a separate check.
  const std::string bytes = body_bytes(response);
  for (const http::Field& field : response.fields) {
    if (field.name == "content-encoding" && field.value == "br") return test::brotli_decoded(bytes).value_or("!");
    if (field.name == "content-encoding" && field.value == "gzip") return test::gzip_decoded(bytes).value_or("!");
  }
  return bytes;
}

// The page's answer: the fields in order, the body as stored with the snippet, its tag that of the
// bytes sent. A page beyond the policy of sealed_page() has only the one form, so it does not vary.
void expect_page(const http::Response& response, const BasePath& base_path, std::string_view coding = "",
                 std::string_view frame_ancestors = "'self'", bool varies = true) {
  // Wants the answer whole: status, exact list of fields, and the decoded body. The tag is taken
  // over the bytes as sent, so a compressed form has a different tag from the plain page.
  const std::string_view document = index_html_document();
  const std::string written = javascript_string_content(base_path.value);
  EXPECT_EQ(response.status, http::status::ok);
  // The order is part of the expectation, and later tests rely on it when they read the tag as the
  // third field. The coding and vary fields come between the tag and the fixed ones, and drop out
  // where they do not apply.
  std::vector<std::pair<std::string, std::string>> fields = {
      {"content-type", "text/html"},
      {"cache-control", "no-cache"},
      {"etag", strong_etag({body_bytes(response)})},
  };
  if (!coding.empty()) fields.emplace_back("content-encoding", coding);
  if (varies) fields.emplace_back("vary", "accept-encoding");
  fields.insert(fields.end(), {{"x-content-type-options", "nosniff"},
                               {"content-security-policy", policy_for(base_path, frame_ancestors)},
                               {"referrer-policy", "same-origin"}});
  EXPECT_EQ(fields_of(response), fields);
  const std::string page = decoded_body(response);
  // 37 is the length of the snippet for an empty base path. For "/admin/indexer", 14 characters
  // with nothing to escape, the page grows by 51.
  EXPECT_EQ(page.size(), document.size() + 37 + written.size());
  // Compared inside a boolean check, so a failure does not print two whole pages.
  EXPECT_TRUE(page == page_with_snippet(document, base_path_snippet(base_path)));
}

// A path that names no file gets the short text and no fields at all from this layer, so no tag,
// policy or caching rule is attached to it.
void expect_not_found(const http::Response& response) {
  EXPECT_EQ(response.status, http::status::not_found);
  EXPECT_TRUE(response.fields.empty());
  EXPECT_EQ(body_bytes(response.body), "Not found");
}

TEST(EmbeddedPage, IsTheJoinedPageUnchanged) {
  // The build passes in the path of the joined page, so this compares the embedded bytes with the
  // very file they were made from.
  const fs::path source = KELO_INDEX_HTML_PATH;
  const std::string on_disk = file_bytes(source);
  ASSERT_FALSE(on_disk.empty()) << "cannot read " << source;
  EXPECT_EQ(index_html_document(), on_disk);
}

TEST(EmbeddedPage, HasTheShapeServingReliesOn) {
  const std::string_view document = index_html_document();
  EXPECT_TRUE(document.starts_with("<!doctype html>"));
  EXPECT_TRUE(document.ends_with("</html>\n"));
  EXPECT_FALSE(document.ends_with("\n\n"));
  // A body has room for one inserted piece between two parts of the page. A second closing tag
  // would go without its snippet, and the precomputed offset could then point to the wrong one.
  EXPECT_EQ(count_of(document, head_close), 1u);
  EXPECT_EQ(index_html_head_end(), document.find(head_close));
}

// The page comes first and the framework's files follow in their own order. Comparing data
// pointers shows that both lists refer to the same bytes instead of holding copies.
TEST(EmbeddedFiles, HoldThePageThenTheFrameworkFiles) {
  const auto files = embedded_files();
  const auto framework = framework_files();
  ASSERT_EQ(files.size(), 1 + framework.size());
  EXPECT_EQ(files[0].name, "index.html");
  EXPECT_EQ(files[0].content.data(), index_html_document().data());
  EXPECT_EQ(files[0].content.size(), index_html_document().size());
  for (std::size_t i = 0; i < framework.size(); ++i) {
    EXPECT_EQ(files[1 + i].name, framework[i].name);
    EXPECT_EQ(files[1 + i].content.data(), framework[i].content.data());
  }
  EXPECT_EQ(find_embedded_file("index.html"), &files[0]);
  // Lookup is by exact name: case counts, a trailing slash is not dropped, and the empty name
  // finds nothing. The rule that "/" means the page is therefore applied before the lookup.
  EXPECT_EQ(find_embedded_file("Index.html"), nullptr);
  EXPECT_EQ(find_embedded_file("index.html/"), nullptr);
  EXPECT_EQ(find_embedded_file(""), nullptr);
}

// Bootstrap's files are the vendored ones; the icon style sheet and font are the build's subset of
// the vendored icons, served from a folder named after them. Every text file has its forms.
TEST(FrameworkFiles, AreTheVendoredFilesAndTheIconSubset) {
  std::vector<std::string> names;
  for (const EmbeddedFile& file : framework_files()) {
    SCOPED_TRACE(file.name);
    names.emplace_back(file.name);
    const bool icons = file.name.starts_with("assets/bootstrap-icons/");
    // Icon files are looked up by bare file name in the build's folder, as their served folder
    // does not exist there. The others swap "assets/" for third_party, so
    // "assets/bootstrap/5.3.3/css/bootstrap.min.css" is read from
    // third_party/bootstrap/5.3.3/css/bootstrap.min.css.
    const fs::path source = icons ? fs::path(KELO_ICON_DIR) / fs::path(file.name).filename()
                                  : source_root / "third_party" / file.name.substr(std::string_view("assets/").size());
    const std::string on_disk = file_bytes(source);
    ASSERT_FALSE(on_disk.empty()) << "cannot read " << source;
    EXPECT_TRUE(file.content == on_disk);
    EXPECT_EQ(file.etag, strong_etag({file.content}));
    if (file.name.ends_with(".woff2")) {
      // Empty forms are how a file says it is sent in one form only, and serving then leaves out
      // vary too.
      EXPECT_TRUE(file.brotli.bytes.empty() && file.gzip.bytes.empty()) << "a font is compressed already";
      continue;
    }
    // Decoding gives back the exact content, so a browser sees the same file whichever form it
    // gets.
    EXPECT_EQ(test::brotli_decoded(file.brotli.bytes), file.content);
    EXPECT_EQ(test::gzip_decoded(file.gzip.bytes), file.content);
    // A floor for the compression: brotli has to bring a text file below a third of its size, or
    // the stored form is not worth having.
    EXPECT_LT(file.brotli.bytes.size(), file.content.size() / 3);
    // Tags are made from the compressed bytes, not from the content, which keeps the forms apart
    // in a cache.
    EXPECT_EQ(file.brotli.etag, strong_etag({file.brotli.bytes}));
    EXPECT_EQ(file.gzip.etag, strong_etag({file.gzip.bytes}));
  }
  EXPECT_THAT(names,
              testing::ElementsAre(
                  "assets/bootstrap/5.3.3/css/bootstrap.min.css", "assets/bootstrap/5.3.3/js/bootstrap.bundle.min.js",
                  testing::MatchesRegex("assets/bootstrap-icons/1\\.11\\.1/subset-[0-9a-f]{16}/bootstrap-icons\\.css"),
                  testing::MatchesRegex(
                      "assets/bootstrap-icons/1\\.11\\.1/subset-[0-9a-f]{16}/fonts/bootstrap-icons\\.woff2")));
  // The style sheet names the font beside it, in the same folder.
  ASSERT_EQ(names.size(), 4u);
  // Drops the file name from one and "/fonts/" with all after it from the other; what is left must
  // be the same folder. The style sheet names its font by a relative address, so it would miss the
  // font otherwise.
  EXPECT_EQ(names[2].substr(0, names[2].rfind('/')), names[3].substr(0, names[3].rfind("/fonts/")));
  // Position 2 is the icon style sheet and 3 its font, as the list of names above has just
  // confirmed. Other tests use the same positions.
  const std::string_view icon_css = framework_files()[2].content;
  EXPECT_NE(icon_css.find("src:url(\"fonts/bootstrap-icons.woff2\") format(\"woff2\")"), std::string_view::npos);
  EXPECT_TRUE(icon_css.starts_with("/*!\n * Bootstrap Icons v1.11.1")) << "the licence banner stays";
}

// Gives the form that an integrity attribute uses after "sha384-". If hashing fails the result is
// empty and matches no tag.
std::string sha384_base64(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha384(), nullptr) != 1) return "";
  // Base64 turns three bytes into four characters, rounded up: for the 48 bytes of SHA-384 that is
  // 4 * 16 = 64. The encoder also writes a closing zero, which falls on the string's own
  // terminator.
  std::string encoded(4 * ((digest_size + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, static_cast<int>(digest_size));
  return encoded;
}

// The value of attribute `name` in the start tag `tag`, written name="value".
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  // The space in front keeps "src" from matching the end of "data-src". A missing attribute gives
  // no value, which differs from one that is present but empty.
  const std::string key = " " + std::string(name) + "=\"";
  const auto at = tag.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const auto begin = at + key.size();
  return std::string(tag.substr(begin, tag.find('"', begin) - begin));
}

// The start tags of `element` in the page.
std::vector<std::string_view> tags_of(std::string_view page, std::string_view element) {
  std::vector<std::string_view> tags;
  // The space after the name keeps "a" from matching "<abbr". It also means that a tag without
  // attributes is not found, which suits callers that look for an attribute.
  const std::string open = "<" + std::string(element) + " ";
  for (auto at = page.find(open); at != std::string_view::npos; at = page.find(open, at + 1)) {
    // A view from "<" up to, not including, the next ">". It points into the page, so it is valid
    // for as long as the page is; here that is the embedded document.
    tags.push_back(page.substr(at, page.find('>', at) - at));
  }
  return tags;
}

// The framework's files come from the service, by page-relative addresses (so under the page's
// own prefix), and the browser checks each against the hash its tag carries.
TEST(FrameworkFiles, AreLoadedFromTheServiceAndHashToTheIntegrityOfTheirTags) {
  const std::string_view page = index_html_document();
  std::vector<std::string> addresses;
  for (const std::string_view element : {"link", "script"}) {
    for (const std::string_view tag : tags_of(page, element)) {
      const auto address = attribute(tag, element == "link" ? "href" : "src");
      // Inline scripts have no address, and links of other kinds are no framework files; both are
      // passed over. A link without rel is skipped too, since a missing value is unequal to
      // "stylesheet".
      if (!address || (element == "link" && attribute(tag, "rel") != "stylesheet")) continue;
      addresses.push_back(*address);
      // The address in the page is used unchanged as the name of the file, which works because it
      // is relative and has no leading slash.
      const EmbeddedFile* file = find_embedded_file(*address);
      ASSERT_NE(file, nullptr) << tag;
      EXPECT_EQ(attribute(tag, "integrity"), "sha384-" + sha384_base64(file->content)) << tag;
    }
  }
  // All links are gathered before the scripts, whatever their order in the page. The exact list
  // also catches a framework file that is loaded twice or no longer loaded.
  EXPECT_THAT(addresses, testing::ElementsAre("assets/bootstrap/5.3.3/css/bootstrap.min.css", framework_files()[2].name,
                                              "assets/bootstrap/5.3.3/js/bootstrap.bundle.min.js"));
  // Bootstrap's own hashes, as its release publishes them.
  EXPECT_NE(page.find("integrity=\"sha384-QWTKZyjpPEjISv5WaRU9OFeRpok6YctnYmDr5pNlyT2bRjXh0JMhjY6hW+ALEwIH\""),
            std::string_view::npos);
  EXPECT_NE(page.find("integrity=\"sha384-YvpcrYf0tY3lHB60NNkmXc5s9fDVZLESaAA55NDzOxhy9GkcIdslK1eN7N6jIeHz\""),
            std::string_view::npos);
}

// Nothing the page loads, links or sends to comes from another host.
TEST(EmbeddedPage, NamesNoOtherHost) {
  const std::string_view page = index_html_document();
  for (const std::string_view element : {"link", "script", "img", "iframe", "form", "a", "base"}) {
    for (const std::string_view tag : tags_of(page, element)) {
      // All three attributes are tried on all the elements, so an address in an unusual place is
      // still seen; those that are absent are skipped.
      for (const std::string_view name : {"href", "src", "action"}) {
        const auto address = attribute(tag, name);
        if (!address) continue;
        EXPECT_EQ(address->find("//"), std::string::npos) << tag;
        // An address starting with a slash is resolved from the root of the host. Behind a proxy
        // that serves the page under "/admin/indexer/" it would leave that prefix.
        EXPECT_FALSE(address->starts_with("/")) << "relative to the page, so under its prefix: " << tag;
      }
    }
  }
  // A search of the whole text, so it also covers addresses in inline scripts and styles, which
  // the tag search does not look into.
  EXPECT_EQ(page.find("cdn."), std::string_view::npos);
}

TEST(ContentType, FollowsTheLastExtension) {
  // The extension is what follows the last dot of the last path segment, in any case. So
  // "site.min.css" is a style sheet, while the dot in "dir.css/README" belongs to a folder and
  // does not count. An unknown, empty or missing extension gives the general binary type.
  const struct {
    std::string_view name;
    std::string_view type;
  } cases[] = {
      {"index.html", "text/html"},
      {"page.htm", "text/html"},
      {"style.css", "text/css"},
      {"app.js", "text/javascript"},
      {"openrpc.json", "application/json"},
      {"favicon.svg", "image/svg+xml"},
      {"logo.png", "image/png"},
      {"favicon.ico", "image/x-icon"},
      {"robots.txt", "text/plain"},
      {"font.woff2", "font/woff2"},
      {"assets/site.min.css", "text/css"},
      {"STYLE.CSS", "text/css"},
      {"archive.tar.unknown", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"dir.css/README", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(content_type_for(c.name), c.type);
  }
}

TEST(ServeStatic, PathsThatNameThePage) {
  // Leading slashes are dropped, however many, and everything from "?" on is cut off. What remains
  // is either nothing or "index.html", and both mean the page.
  const std::string_view targets[] = {
      "/", "", "/index.html", "index.html", "///index.html", "////", "/?x=1", "?x=1", "/?", "/index.html?v=2&x=/y",
  };
  // The base path changes what is written into the page, not which targets are matched: the same
  // targets work with and without it.
  for (const BasePath& base_path : {BasePath{""}, BasePath{"/admin/indexer"}}) {
    for (const std::string_view target : targets) {
      SCOPED_TRACE(std::string(target) + " with base path " + base_path.value);
      expect_page(serve(base_path, {std::string(target)}), base_path);
    }
  }
}

// Each form has its own tag, each base path its own page, and the policy allows that base path's
// snippet and the frame ancestors set.
TEST(ServeStatic, ThePageComesInTheCodingAskedFor) {
  // Brotli is preferred when both are accepted, and a weight of 0 rules a coding out. With "*;q=0"
  // the plain page is still sent in place of a refusal.
  const struct {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string_view coding;
  } cases[] = {
      {{}, ""},
      {{{"accept-encoding", "gzip, deflate, br, zstd"}}, "br"},
      {{{"accept-encoding", "gzip"}}, "gzip"},
      {{{"accept-encoding", "br;q=0, gzip;q=0.5"}}, "gzip"},
      {{{"accept-encoding", "identity"}}, ""},
      {{{"accept-encoding", "*;q=0"}}, ""},
  };
  std::vector<std::string> tags;
  for (const BasePath& base_path : {BasePath{"/admin/indexer"}, BasePath{"/other"}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(base_path.value + " " + std::string(c.coding));
      const http::Response response = serve(base_path, {"/", c.headers});
      expect_page(response, base_path, c.coding);
      // The third field is the tag; expect_page() has checked the order just before.
      tags.push_back(std::string(response.fields[2].value));
      // HEAD gets the same head.
      http::Response head = serve(base_path, {"/", c.headers, http::verb::head});
      EXPECT_EQ(fields_of(head), fields_of(response));
      // The HEAD answer still carries the size of the full body, so the length announced can match
      // that of a GET.
      EXPECT_EQ(head.body.size(), response.body.size());
    }
  }
  std::sort(tags.begin(), tags.end());
  // Twelve tags were gathered, six cases for each of two base paths, but cases with the same
  // coding share a tag. Two times three forms leaves 6. Sorting first is needed, as only
  // neighbouring duplicates are folded.
  EXPECT_EQ(std::unique(tags.begin(), tags.end()) - tags.begin(), 6) << "three forms for each base path";
  // Other frame ancestors change the policy and must not bring back the answer prepared for the
  // default ones, even for a base path already served.
  expect_page(serve(BasePath{"/admin/indexer"}, {"/", {{"accept-encoding", "br"}}},
                    PageSettings{"'self' https://host.example"}),
              BasePath{"/admin/indexer"}, "br", "'self' https://host.example");
}

// A GET or HEAD that names the tag of the form it would get is answered 304, with the same fields
// less content-type and content-encoding; any other method gets the page.
TEST(ServeStatic, ACurrentCopyIsNotSentAgain) {
  const BasePath base_path{"/admin/indexer"};
  // One of each kind: the page, which depends on the base path; a text file with several forms;
  // and a font with one form. The font's name has no leading slash, which is accepted as well.
  const std::string_view targets[] = {"/", "/assets/bootstrap/5.3.3/css/bootstrap.min.css", framework_files()[3].name};
  for (const std::string_view target : targets) {
    for (const std::string accept : {"br", "gzip", "identity"}) {
      SCOPED_TRACE(std::string(target) + " " + accept);
      const Ask ask{std::string(target), {{"accept-encoding", accept}}};
      const http::Response full = serve(base_path, ask);
      ASSERT_EQ(full.status, http::status::ok);
      const auto fields = fields_of(full);
      const std::string tag = fields[2].second;
      ASSERT_EQ(fields[2].first, "etag");
      // Derived from the full answer, so the tag, caching rule, vary and policy of a 304 have to
      // equal those of the 200 that it stands for.
      auto without_representation = fields;
      std::erase_if(without_representation,
                    [](const auto& f) { return f.first == "content-type" || f.first == "content-encoding"; });
      // The tag alone, its weak form, a list that contains it, and the star that matches any copy.
      // If-None-Match uses weak comparison, so "W/" in front makes no difference.
      for (const std::string& names : {tag, "W/" + tag, "\"other\", " + tag, std::string("*")}) {
        for (const http::verb method : {http::verb::get, http::verb::head}) {
          Ask conditional = ask;
          conditional.method = method;
          conditional.headers.emplace_back("if-none-match", names);
          const http::Response response = serve(base_path, conditional);
          EXPECT_EQ(response.status, http::status::not_modified) << names;
          EXPECT_EQ(fields_of(response), without_representation) << names;
          EXPECT_EQ(response.body.size(), 0u);
          // No descriptor to send from: an empty body alone would not be enough if the file were
          // still attached.
          EXPECT_EQ(response.body.file, -1);
        }
        // The condition saves a transfer for reads; on a POST it is ignored and the full set of
        // fields comes back.
        Ask post = ask;
        post.method = http::verb::post;
        post.headers.emplace_back("if-none-match", names);
        EXPECT_EQ(fields_of(serve(base_path, post)), fields) << names;
      }
      // Another form's tag, or another base path's, is not this copy.
      for (const std::string other : {"br", "gzip", "identity"}) {
        // The font has a single form, so asking for another coding would give the same tag and
        // rightly a 304.
        if (other == accept || (target.ends_with(".woff2"))) continue;
        const Ask other_form{std::string(target), {{"accept-encoding", other}}};
        Ask stale = ask;
        // A browser that holds the gzip form and now asks for brotli has to get a body, since its
        // stored bytes are not the ones this tag describes.
        stale.headers.emplace_back("if-none-match", std::string(serve(base_path, other_form).fields[2].value));
        EXPECT_EQ(serve(base_path, stale).status, http::status::ok) << other;
      }
      // Only the page contains the base path; the framework's files are the same under any, and so
      // are their tags.
      if (target == "/") {
        Ask stale = ask;
        stale.headers.emplace_back("if-none-match", std::string(serve(BasePath{"/other"}, ask).fields[2].value));
        EXPECT_EQ(serve(base_path, stale).status, http::status::ok);
      }
    }
  }
}

// The bytes of the file that an answer's body is sent from.
std::string bytes_of_file(int fd, std::size_t size) {
  // Reads at a given offset, so the position of the descriptor, which several answers share, is
  // left alone. A failed read gives an empty string and a short one gives what was there.
  std::string bytes(size, '\0');
  const ssize_t n = ::pread(fd, bytes.data(), size, 0);
  bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return bytes;
}

TEST(ServeStatic, FrameworkFilesAreSentAsStoredAndKeptForGood) {
  const std::string icon_css(framework_files()[2].name);
  const std::string icon_font(framework_files()[3].name);
  // Repeated leading slashes, a query and backslashes between the folders all lead to the stored
  // name. The last two cases take their names from the list, as the icon folder's name depends on
  // the build.
  const struct {
    std::string target;
    std::string name;
    std::string_view type;
  } cases[] = {
      {"/assets/bootstrap/5.3.3/css/bootstrap.min.css", "assets/bootstrap/5.3.3/css/bootstrap.min.css", "text/css"},
      {"//assets/bootstrap/5.3.3/css/bootstrap.min.css?v=5", "assets/bootstrap/5.3.3/css/bootstrap.min.css",
       "text/css"},
      {"/assets\\bootstrap\\5.3.3\\css\\bootstrap.min.css", "assets/bootstrap/5.3.3/css/bootstrap.min.css", "text/css"},
      {"/assets/bootstrap/5.3.3/js/bootstrap.bundle.min.js", "assets/bootstrap/5.3.3/js/bootstrap.bundle.min.js",
       "text/javascript"},
      {"/" + icon_css, icon_css, "text/css"},
      {"/" + icon_font + "?v=1", icon_font, "font/woff2"},
  };
  for (const auto& c : cases) {
    const EmbeddedFile* file = find_embedded_file(c.name);
    ASSERT_NE(file, nullptr) << c.name;
    for (const std::string accept : {"", "br", "gzip", "br, gzip"}) {
      SCOPED_TRACE(c.target + " " + accept);
      const bool compressible = !file->brotli.bytes.empty();
      // The form expected to be sent: the content itself when the file has no compressed forms or
      // none was asked for, gzip when that is all the client takes, and brotli in the two
      // remaining cases.
      const EncodedForm form = !compressible || accept.empty() ? EncodedForm{file->content, file->etag}
                               : accept == "gzip"              ? file->gzip
                                                               : file->brotli;
      std::vector<std::pair<std::string, std::string>> fields = {
          {"content-type", std::string(c.type)},
          {"cache-control", "public, max-age=31536000, immutable"},
          {"etag", std::string(form.etag)},
      };
      if (compressible && !accept.empty()) fields.emplace_back("content-encoding", accept == "gzip" ? "gzip" : "br");
      // Sent with the plain form too: a cache has to know that the answer would have been
      // different for another accept-encoding.
      if (compressible) fields.emplace_back("vary", "accept-encoding");
      fields.emplace_back("x-content-type-options", "nosniff");
      // These files do not contain the base path, so the answer must be equal for both, down to
      // the data pointer.
      for (const BasePath& base_path : {BasePath{""}, BasePath{"/admin/indexer"}}) {
        Ask ask{c.target};
        if (!accept.empty()) ask.headers.emplace_back("accept-encoding", accept);
        const http::Response response = serve(base_path, ask);
        EXPECT_EQ(response.status, http::status::ok);
        EXPECT_EQ(fields_of(response), fields);
        // Referenced, not copied; and the file it is sent from holds the same bytes.
        EXPECT_EQ(response.body.before.data(), form.bytes.data());
        EXPECT_EQ(response.body.size(), form.bytes.size());
        EXPECT_TRUE(decoded_body(response) == file->content);
        ASSERT_GE(response.body.file, 0);
        // One byte more than expected is asked for, so a file that is too long is noticed as well
        // as one that is too short.
        EXPECT_TRUE(bytes_of_file(response.body.file, form.bytes.size() + 1) == form.bytes);
        // The same descriptor for a second request shows that the file was made once and kept, not
        // built again for each answer.
        EXPECT_EQ(response.body.file, serve(base_path, ask).body.file) << "made again";
      }
    }
  }
}

// The process keeps the forms of the first few base paths it meets, whichever thread meets them,
// and makes none for the rest, which go out as they are, from memory, still with their tag and
// policy. Earlier tests have kept some base paths already.
TEST(ServeStatic, TheFirstFewBasePathsAreKeptInEveryForm) {
  const Ask ask{"/", {{"accept-encoding", "br, gzip"}}};
  std::vector<const SealedPage*> kept;
  std::size_t beyond = 0;
  // Runs one more time than there are places. Even if earlier tests had kept nothing, at least one
  // of these new base paths must find no place.
  for (std::size_t i = 0; i <= sealed_pages; ++i) {
    const BasePath base_path{"/kept-" + std::to_string(i)};
    SCOPED_TRACE(base_path.value);
    // Declared outside the thread and filled by reference; the join comes before it is read. The
    // thread has ended by then, so what the answer refers to must not belong to it.
    http::Response response;
    // Each base path met first on a thread of its own.
    std::thread([&] { response = serve(base_path, ask); }).join();
    // Asked after the page was served, so it reports what serving decided: a kept page, or null
    // when the places were gone.
    const SealedPage* page = sealed_page(base_path.value, default_frame_ancestors);
    if (page == nullptr) {
      ++beyond;
      // Without a place the client's wish for brotli goes unanswered: the plain page is sent, and
      // with a single form there is nothing to vary on.
      expect_page(response, base_path, "", default_frame_ancestors, false);
      EXPECT_EQ(response.body.file, -1) << "a file beyond the policy";
      continue;
    }
    expect_page(response, base_path, "br");
    kept.push_back(page);
    ASSERT_GE(response.body.file, 0);
    EXPECT_TRUE(bytes_of_file(response.body.file, response.body.size() + 1) == body_bytes(response));
    // The answer uses the descriptor of the kept page itself, so the page has to stay for as long
    // as answers may be sent from it.
    EXPECT_EQ(page->brotli.file, response.body.file);
    EXPECT_EQ(test::gzip_decoded(page->gzip.bytes), test::brotli_decoded(page->brotli.bytes));
    // The plain size is not at hand, so ten times the compressed size serves as an upper bound and
    // the read returns the true length. A page that compressed by more than ten to one would be
    // cut short here.
    EXPECT_TRUE(bytes_of_file(page->identity.file, response.body.size() * 10) ==
                test::brotli_decoded(page->brotli.bytes));
    EXPECT_EQ(serve(base_path, ask).body.file, response.body.file) << "made again";
  }
  EXPECT_GE(beyond, 1u);
  // No more than the limit, but possibly fewer, because base paths from earlier tests hold places
  // too.
  EXPECT_LE(kept.size(), sealed_pages);
  for (const SealedPage* page : kept) {
    // Asked again after the places ran out: the same pointer comes back, so later base paths do
    // not push out earlier ones.
    EXPECT_EQ(sealed_page(page->base_path, default_frame_ancestors), page) << "kept for good";
  }
}

TEST(ServeStatic, EveryOtherPathIsNotFound) {
  // Names are matched as written. Percent escapes are not decoded, dot segments are not resolved,
  // case counts and a trailing slash is not dropped. A backslash at the start is not a leading
  // slash, though backslashes between folders are accepted. Folders and neighbours of the embedded
  // files are unknown, and the base path is no part of the target.
  const std::string_view targets[] = {
      "/index.html/",
      "/INDEX.HTML",
      "/Index.html",
      "/index.htm",
      "/index.html.",
      "/%69ndex.html",
      "/index%2Ehtml",
      "/./index.html",
      "/favicon.svg",
      "/openrpc.json",
      "/rpc",
      "/rpc?x=1",
      "/health/",
      "/admin/indexer/",
      "/admin/indexer/index.html",
      "\\index.html",
      "/\\index.html",
      "/index.html\\",
      "/ index.html",
      "/assets",
      "/assets/",
      "/assets/bootstrap/5.3.3/css/",
      "/assets/../index.html",
      "/assets/bootstrap/5.3.3/css/../css/bootstrap.min.css",
      "/assets/bootstrap/5.3.3/css/./bootstrap.min.css",
      "/assets/bootstrap/5.3.3/css/bootstrap.min.css/",
      "/assets/bootstrap/5.3.3/css/bootstrap%2Emin.css",
      "/%61ssets/bootstrap/5.3.3/css/bootstrap.min.css",
      "/ASSETS/bootstrap/5.3.3/css/bootstrap.min.css",
      "/assets/bootstrap/5.3.3/css/bootstrap.css",
      "/assets/bootstrap/5.3.3/css/bootstrap.min.css.map",
      "/assets/bootstrap/5.3.2/css/bootstrap.min.css",
      "/assets/bootstrap/5.3.3/LICENSE",
      "/assets/bootstrap-icons/1.11.1/font/bootstrap-icons.min.css",
      "/assets/bootstrap-icons/1.11.1/font/fonts/bootstrap-icons.woff2",
      "/assets/bootstrap-icons/1.11.1/font/fonts/bootstrap-icons.woff",
      "/assets/index.html",
      "/bootstrap/5.3.3/css/bootstrap.min.css",
      "/third_party/bootstrap/5.3.3/css/bootstrap.min.css",
      "/admin/indexer/assets/bootstrap/5.3.3/css/bootstrap.min.css",
      "\\assets/bootstrap/5.3.3/css/bootstrap.min.css",
  };
  for (const std::string_view target : targets) {
    SCOPED_TRACE(target);
    // The request offers brotli, yet the answer must have no fields: a 404 is not encoded and does
    // not vary.
    expect_not_found(serve(BasePath{"/admin/indexer"}, {std::string(target), {{"accept-encoding", "br"}}}));
  }
}

TEST(ServeStatic, PageIsReferencedNotCopied) {
  // The first piece starts at the document's first byte and the last one ends at its final byte,
  // so both point into the embedded page. Only the snippet between them is new for a base path.
  const std::string_view document = index_html_document();
  const http::Response response = serve(BasePath{"/admin/indexer"}, {});
  EXPECT_EQ(response.body.before.data(), document.data());
  EXPECT_EQ(response.body.after.data() + response.body.after.size(), document.data() + document.size());
  EXPECT_TRUE(response.body.after.starts_with(head_close));
  EXPECT_EQ(response.body.inserted, base_path_snippet(BasePath{"/admin/indexer"}));
}

TEST(BasePathSnippet, EmptyBasePathLeavesTheQuotesTogether) {
  const std::string snippet = base_path_snippet(BasePath{});
  EXPECT_EQ(snippet, "<script>window.BASE_PATH=\"\";</script>");
  // The 37 that other tests add the length of the written base path to.
  EXPECT_EQ(snippet.size(), 37u);
}

TEST(BasePathSnippet, EscapesOnlyBackslashQuoteAndLessThan) {
  // Backslash and quote would change or end the string, and "<" could end the script element, so
  // these three are rewritten. ">" and a raw tab are left alone. A backslash followed by a quote
  // grows from two characters to four, which shows that each is escaped once and not again by the
  // other's rule.
  const struct {
    std::string_view base_path;
    std::string_view written;
  } cases[] = {
      {"/admin/indexer", "/admin/indexer"},
      {"/a-b_c.d~e/F9", "/a-b_c.d~e/F9"},
      {"a<b", R"(a\u003Cb)"},
      {"</script>", R"(\u003C/script>)"},
      {"\"", R"(\")"},
      {"\\", R"(\\)"},
      {"\\\"", R"(\\\")"},
      {"a\tb 'c' >", "a\tb 'c' >"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base_path);
    EXPECT_EQ(javascript_string_content(c.base_path), c.written);
  }
}

// Runs each script in a fresh JavaScript context holding only `window = {}` and returns, per script,
// JSON.stringify(window.BASE_PATH), or "!" and the error when the script does not run.
std::vector<std::string> base_paths_read_by_node(const std::vector<std::string>& scripts) {
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X's.
  char pattern[] = "/tmp/kelo_ui_snippet_XXXXXX";
  // An empty result differs in size from the list of scripts, so the caller's size check reports
  // the failure.
  if (mkdtemp(pattern) == nullptr) return {};
  const fs::path dir = pattern;
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    std::ofstream(dir / (std::to_string(i) + ".js"), std::ios::binary) << scripts[i];
  }
  // Prints one line for each script, which is what lets the caller match results by position. JSON
  // writes line breaks as escapes, and an error is cut to its first line. A script that sets
  // nothing prints "undefined", which is not JSON.
  std::ofstream(dir / "driver.js") << R"(
const fs = require("fs"), path = require("path"), vm = require("vm");
const [dir, count] = process.argv.slice(2);
for (let i = 0; i < Number(count); i++) {
  const window = {};
  try {
    vm.runInNewContext(fs.readFileSync(path.join(dir, i + ".js"), "utf8"), { window });
    console.log(JSON.stringify(window.BASE_PATH));
  } catch (error) {
    console.log("!" + String(error).split("\n")[0]);
  }
}
)";
  // Standard error is joined to the output, so if node is missing or fails to start, its message
  // is read as a line in place of the results. The scripts reach node through files, so the shell
  // does not see their text.
  const std::string command =
      "node '" + (dir / "driver.js").string() + "' '" + dir.string() + "' " + std::to_string(scripts.size()) + " 2>&1";
  std::vector<std::string> lines;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::string output;
    char buffer[4096];
    // Reads up to the end of the output before closing the pipe, so node is not cut off while it
    // still writes.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    pclose(pipe);
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
  }
  std::error_code ignored;
  // The overload with an error code does not throw, so a failed clean-up does not hide the
  // results.
  fs::remove_all(dir, ignored);
  return lines;
}

TEST(BasePathSnippet, JavaScriptReadsBackTheExactBasePath) {
  std::string every_usable_byte = "\t";
  // From space to "~", the 95 printable ASCII characters; with the tab that makes 96. All go
  // through one string, so an escape that is forgotten for one of them shows up.
  for (char c = 0x20; c < 0x7F; ++c) every_usable_byte += c;
  const std::vector<std::string> base_paths = {
      "",
      "/admin/indexer",
      "admin",
      "/a\"b",
      "\"",
      "/a\\b",
      "\\",
      "/trailing\\",
      "\\\"",
      "/x\\u003C",
      "/a<b",
      "</script>",
      "/</script><script>window.BASE_PATH='owned'</script>",
      "<!--<script>",
      "/a\tb",
      "/it's ${x} `y`",
      every_usable_byte,
  };

  std::vector<std::string> scripts;
  for (const std::string& base_path : base_paths) {
    SCOPED_TRACE(base_path);
    const std::string snippet = base_path_snippet(BasePath{base_path});
    const std::string written = javascript_string_content(base_path);
    // Nothing but the written base path may change the length. "/a<b" is written with 9
    // characters, as "<" takes six, so its snippet has 46.
    EXPECT_EQ(snippet.size(), 37 + written.size());
    // The HTML parser ends a script element at "</script"; with no "<" at all it cannot end early.
    EXPECT_EQ(written.find('<'), std::string::npos);
    // A raw line break is not allowed inside a quoted JavaScript string and would make the script
    // a syntax error.
    EXPECT_EQ(written.find_first_of("\r\n"), std::string::npos);
    constexpr std::string_view open = "<script>", close = "</script>";
    ASSERT_TRUE(snippet.starts_with(open) && snippet.ends_with(close));
    // Only the text between the tags is run, as node knows nothing of HTML; the checks above cover
    // what the HTML parser sees.
    scripts.push_back(snippet.substr(open.size(), snippet.size() - open.size() - close.size()));
  }

  const std::vector<std::string> read_back = base_paths_read_by_node(scripts);
  ASSERT_EQ(read_back.size(), base_paths.size()) << "node did not run every script (is node on PATH?)";
  for (std::size_t i = 0; i < base_paths.size(); ++i) {
    SCOPED_TRACE(scripts[i]);
    // Parsing without exceptions: a line such as "!SyntaxError" gives a discarded value, which is
    // no string, so the next check fails and prints the line.
    const auto value = nlohmann::json::parse(read_back[i], nullptr, false);
    ASSERT_TRUE(value.is_string()) << read_back[i];
    // The full round trip: the base path is escaped into the script, read by a JavaScript engine,
    // written as JSON and parsed again, and has to come back unchanged.
    EXPECT_EQ(value.get<std::string>(), base_paths[i]);
  }
}

}  // namespace
}  // namespace kelo::ui
