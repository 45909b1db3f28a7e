#include "kelo_indexer_ui/static_files.hpp"

#include <unistd.h>
#include <openssl/evp.h>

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

#include "kelo_indexer_ui/embedded_page.hpp"
#include "kelo_indexer_ui/sealed_page_cache.hpp"

namespace kelo::ui {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view head_close = "</head>";

const fs::path source_root = fs::path(__FILE__).parent_path().parent_path().parent_path();

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string body_bytes(const http::Body& body) {
  std::string bytes;
  bytes.append(body.before).append(body.inserted).append(body.after);
  return bytes;
}

// The page as it must reach the browser: every "</head>" preceded by the snippet.
std::string page_with_snippet(std::string_view document, const std::string& snippet) {
  std::string page;
  std::size_t from = 0;
  for (auto at = document.find(head_close); at != std::string_view::npos; at = document.find(head_close, from)) {
    page.append(document.substr(from, at - from)).append(snippet).append(head_close);
    from = at + head_close.size();
  }
  page.append(document.substr(from));
  return page;
}

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

void expect_page(const http::Response& response, const BasePath& base_path) {
  const std::string_view document = index_html_document();
  const std::string written = javascript_string_content(base_path.value);
  EXPECT_EQ(response.status, http::status::ok);
  ASSERT_EQ(response.fields.size(), 2u);
  EXPECT_EQ(response.fields[0].name, "content-type");
  EXPECT_EQ(response.fields[0].value, "text/html");
  EXPECT_EQ(response.fields[1].name, "cache-control");
  EXPECT_EQ(response.fields[1].value, "no-cache");
  EXPECT_EQ(response.body.size(), document.size() + 37 + written.size());
  EXPECT_EQ(body_bytes(response.body), page_with_snippet(document, base_path_snippet(base_path)));
}

void expect_not_found(const http::Response& response) {
  EXPECT_EQ(response.status, http::status::not_found);
  EXPECT_TRUE(response.fields.empty());
  EXPECT_EQ(body_bytes(response.body), "Not found");
}

TEST(EmbeddedPage, IsTheJoinedPageUnchanged) {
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
  EXPECT_EQ(count_of(document, head_close), 1u);
  EXPECT_EQ(index_html_head_end(), document.find(head_close));
}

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
  EXPECT_EQ(find_embedded_file("Index.html"), nullptr);
  EXPECT_EQ(find_embedded_file("index.html/"), nullptr);
  EXPECT_EQ(find_embedded_file(""), nullptr);
}

TEST(FrameworkFiles, AreTheVendoredFilesUnchanged) {
  std::vector<std::string> names;
  for (const EmbeddedFile& file : framework_files()) {
    names.emplace_back(file.name);
    ASSERT_TRUE(file.name.starts_with("assets/")) << file.name;
    const fs::path vendored = source_root / "third_party" / file.name.substr(std::string_view("assets/").size());
    const std::string on_disk = file_bytes(vendored);
    ASSERT_FALSE(on_disk.empty()) << "cannot read " << vendored;
    EXPECT_TRUE(file.content == on_disk) << file.name;
  }
  EXPECT_THAT(names, testing::UnorderedElementsAre("assets/bootstrap/5.3.3/css/bootstrap.min.css",
                                                   "assets/bootstrap/5.3.3/js/bootstrap.bundle.min.js",
                                                   "assets/bootstrap-icons/1.11.1/font/bootstrap-icons.min.css",
                                                   "assets/bootstrap-icons/1.11.1/font/fonts/bootstrap-icons.woff2",
                                                   "assets/bootstrap-icons/1.11.1/font/fonts/bootstrap-icons.woff"));
}

std::string sha384_base64(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha384(), nullptr) != 1) return "";
  std::string encoded(4 * ((digest_size + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, static_cast<int>(digest_size));
  return encoded;
}

// The value of attribute `name` in the start tag `tag`, written name="value".
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  const std::string key = " " + std::string(name) + "=\"";
  const auto at = tag.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const auto begin = at + key.size();
  return std::string(tag.substr(begin, tag.find('"', begin) - begin));
}

// A browser loads a copy only when it hashes to the integrity of the tag it stands in for.
TEST(FrameworkFiles, HashToTheIntegrityOfTheTagsThatFallBackOnThem) {
  const std::string_view page = index_html_document();
  std::vector<std::string> fallbacks;
  for (const std::string_view open : {"<link ", "<script "}) {
    for (auto at = page.find(open); at != std::string_view::npos; at = page.find(open, at + 1)) {
      const std::string_view tag = page.substr(at, page.find('>', at) - at);
      const auto integrity = attribute(tag, "integrity");
      const auto fallback = attribute(tag, "data-fallback");
      // Every tag the browser checks has a copy here, and every copy is checked.
      EXPECT_EQ(integrity.has_value(), fallback.has_value()) << tag;
      if (!integrity || !fallback) continue;
      fallbacks.push_back(*fallback);
      ASSERT_TRUE(fallback->starts_with("/")) << tag;
      const EmbeddedFile* file = find_embedded_file(fallback->substr(1));
      ASSERT_NE(file, nullptr) << tag;
      EXPECT_EQ("sha384-" + sha384_base64(file->content), *integrity) << tag;
      EXPECT_EQ(attribute(tag, "crossorigin"), "anonymous") << tag;
    }
  }
  EXPECT_THAT(fallbacks, testing::ElementsAre("/assets/bootstrap/5.3.3/css/bootstrap.min.css",
                                              "/assets/bootstrap-icons/1.11.1/font/bootstrap-icons.min.css",
                                              "/assets/bootstrap/5.3.3/js/bootstrap.bundle.min.js"));
}

TEST(ContentType, FollowsTheLastExtension) {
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
  const std::string_view targets[] = {
      "/", "", "/index.html", "index.html", "///index.html", "////", "/?x=1", "?x=1", "/?", "/index.html?v=2&x=/y",
  };
  for (const BasePath& base_path : {BasePath{""}, BasePath{"/admin/indexer"}}) {
    for (const std::string_view target : targets) {
      SCOPED_TRACE(std::string(target) + " with base path " + base_path.value);
      expect_page(serve_static(base_path, target), base_path);
    }
  }
}

// The bytes of the file that an answer's body is sent from.
std::string bytes_of_file(int fd, std::size_t size) {
  std::string bytes(size, '\0');
  const ssize_t n = ::pread(fd, bytes.data(), size, 0);
  bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return bytes;
}

TEST(ServeStatic, FrameworkFilesAreSentAsStoredAndKeptForGood) {
  const struct {
    std::string_view target;
    std::string_view name;
    std::string_view type;
  } cases[] = {
      {"/assets/bootstrap/5.3.3/css/bootstrap.min.css", "assets/bootstrap/5.3.3/css/bootstrap.min.css", "text/css"},
      {"//assets/bootstrap/5.3.3/css/bootstrap.min.css?v=5", "assets/bootstrap/5.3.3/css/bootstrap.min.css",
       "text/css"},
      {"/assets\\bootstrap\\5.3.3\\css\\bootstrap.min.css", "assets/bootstrap/5.3.3/css/bootstrap.min.css", "text/css"},
      {"/assets/bootstrap/5.3.3/js/bootstrap.bundle.min.js", "assets/bootstrap/5.3.3/js/bootstrap.bundle.min.js",
       "text/javascript"},
      {"/assets/bootstrap-icons/1.11.1/font/bootstrap-icons.min.css",
       "assets/bootstrap-icons/1.11.1/font/bootstrap-icons.min.css", "text/css"},
      {"/assets/bootstrap-icons/1.11.1/font/fonts/bootstrap-icons.woff2?2820a3852bdb9a5832199cc61cec4e65",
       "assets/bootstrap-icons/1.11.1/font/fonts/bootstrap-icons.woff2", "font/woff2"},
      {"/assets/bootstrap-icons/1.11.1/font/fonts/bootstrap-icons.woff",
       "assets/bootstrap-icons/1.11.1/font/fonts/bootstrap-icons.woff", "font/woff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const EmbeddedFile* file = find_embedded_file(c.name);
    ASSERT_NE(file, nullptr);
    for (const BasePath& base_path : {BasePath{""}, BasePath{"/admin/indexer"}}) {
      const http::Response response = serve_static(base_path, c.target);
      EXPECT_EQ(response.status, http::status::ok);
      ASSERT_EQ(response.fields.size(), 2u);
      EXPECT_EQ(response.fields[0].name, "content-type");
      EXPECT_EQ(response.fields[0].value, c.type);
      EXPECT_EQ(response.fields[1].name, "cache-control");
      EXPECT_EQ(response.fields[1].value, "public, max-age=31536000, immutable");
      // Referenced, not copied; and the file it is sent from holds the same bytes.
      EXPECT_EQ(response.body.before.data(), file->content.data());
      EXPECT_EQ(response.body.size(), file->content.size());
      ASSERT_GE(response.body.file, 0);
      EXPECT_TRUE(bytes_of_file(response.body.file, file->content.size() + 1) == file->content);
      EXPECT_EQ(response.body.file, serve_static(base_path, c.target).body.file) << "made again";
    }
  }
}

TEST(ServeStatic, ThePageGoesOutFromAFileForTheFirstFewBasePathsOfAThread) {
  // A thread of its own, whose files no other test has made.
  std::thread([] {
    for (std::size_t i = 0; i <= sealed_pages_per_thread; ++i) {
      const BasePath base_path{"/p" + std::to_string(i)};
      SCOPED_TRACE(base_path.value);
      const http::Response response = serve_static(base_path, "/");
      expect_page(response, base_path);
      if (i == sealed_pages_per_thread) {
        EXPECT_EQ(response.body.file, -1) << "a file beyond the policy";
        continue;
      }
      ASSERT_GE(response.body.file, 0);
      EXPECT_TRUE(bytes_of_file(response.body.file, response.body.size() + 1) == body_bytes(response.body));
      EXPECT_EQ(serve_static(base_path, "/index.html").body.file, response.body.file) << "made again";
    }
  }).join();
}

TEST(ServeStatic, EveryOtherPathIsNotFound) {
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
      "/assets/bootstrap-icons/1.11.1/font/bootstrap-icons.woff2",
      "/assets/index.html",
      "/bootstrap/5.3.3/css/bootstrap.min.css",
      "/third_party/bootstrap/5.3.3/css/bootstrap.min.css",
      "/admin/indexer/assets/bootstrap/5.3.3/css/bootstrap.min.css",
      "\\assets/bootstrap/5.3.3/css/bootstrap.min.css",
  };
  for (const std::string_view target : targets) {
    SCOPED_TRACE(target);
    expect_not_found(serve_static(BasePath{"/admin/indexer"}, target));
  }
}

TEST(ServeStatic, PageIsReferencedNotCopied) {
  const std::string_view document = index_html_document();
  const http::Response response = serve_static(BasePath{"/admin/indexer"}, "/");
  EXPECT_EQ(response.body.before.data(), document.data());
  EXPECT_EQ(response.body.after.data() + response.body.after.size(), document.data() + document.size());
  EXPECT_TRUE(response.body.after.starts_with(head_close));
  EXPECT_EQ(response.body.inserted, base_path_snippet(BasePath{"/admin/indexer"}));
}

TEST(BasePathSnippet, EmptyBasePathLeavesTheQuotesTogether) {
  const std::string snippet = base_path_snippet(BasePath{});
  EXPECT_EQ(snippet, "<script>window.BASE_PATH=\"\";</script>");
  EXPECT_EQ(snippet.size(), 37u);
}

TEST(BasePathSnippet, EscapesOnlyBackslashQuoteAndLessThan) {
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
  char pattern[] = "/tmp/kelo_ui_snippet_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return {};
  const fs::path dir = pattern;
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    std::ofstream(dir / (std::to_string(i) + ".js"), std::ios::binary) << scripts[i];
  }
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
  const std::string command =
      "node '" + (dir / "driver.js").string() + "' '" + dir.string() + "' " + std::to_string(scripts.size()) + " 2>&1";
  std::vector<std::string> lines;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    pclose(pipe);
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return lines;
}

TEST(BasePathSnippet, JavaScriptReadsBackTheExactBasePath) {
  std::string every_usable_byte = "\t";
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
    EXPECT_EQ(snippet.size(), 37 + written.size());
    // The HTML parser ends a script element at "</script"; with no "<" at all it cannot end early.
    EXPECT_EQ(written.find('<'), std::string::npos);
    EXPECT_EQ(written.find_first_of("\r\n"), std::string::npos);
    constexpr std::string_view open = "<script>", close = "</script>";
    ASSERT_TRUE(snippet.starts_with(open) && snippet.ends_with(close));
    scripts.push_back(snippet.substr(open.size(), snippet.size() - open.size() - close.size()));
  }

  const std::vector<std::string> read_back = base_paths_read_by_node(scripts);
  ASSERT_EQ(read_back.size(), base_paths.size()) << "node did not run every script (is node on PATH?)";
  for (std::size_t i = 0; i < base_paths.size(); ++i) {
    SCOPED_TRACE(scripts[i]);
    const auto value = nlohmann::json::parse(read_back[i], nullptr, false);
    ASSERT_TRUE(value.is_string()) << read_back[i];
    EXPECT_EQ(value.get<std::string>(), base_paths[i]);
  }
}

}  // namespace
}  // namespace kelo::ui
