#include "kelo_indexer_ui/static_files.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kelo_indexer_ui/embedded_page.hpp"

namespace kelo::ui {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view head_close = "</head>";

std::string body_bytes(const Body& body) {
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

void expect_page(const Response& response, const BasePath& base_path) {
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

void expect_not_found(const Response& response) {
  EXPECT_EQ(response.status, http::status::not_found);
  EXPECT_TRUE(response.fields.empty());
  EXPECT_EQ(body_bytes(response.body), "Not found");
}

TEST(EmbeddedPage, IsTheSourceFileUnchanged) {
  const fs::path source = fs::path(__FILE__).parent_path().parent_path() / "index.html";
  std::ifstream in(source, std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << source;
  const std::string on_disk{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

TEST(EmbeddedFiles, HoldExactlyThePage) {
  const auto files = embedded_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "index.html");
  EXPECT_EQ(files[0].content.data(), index_html_document().data());
  EXPECT_EQ(files[0].content.size(), index_html_document().size());
  EXPECT_EQ(find_embedded_file("index.html"), &files[0]);
  EXPECT_EQ(find_embedded_file("Index.html"), nullptr);
  EXPECT_EQ(find_embedded_file("index.html/"), nullptr);
  EXPECT_EQ(find_embedded_file(""), nullptr);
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
  };
  for (const std::string_view target : targets) {
    SCOPED_TRACE(target);
    expect_not_found(serve_static(BasePath{"/admin/indexer"}, target));
  }
}

TEST(ServeStatic, PageIsReferencedNotCopied) {
  const std::string_view document = index_html_document();
  const Response response = serve_static(BasePath{"/admin/indexer"}, "/");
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
