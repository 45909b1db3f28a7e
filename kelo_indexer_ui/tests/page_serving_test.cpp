// The dashboard page and the framework files through the real binary: where they are served, the
// page with which prefix, and the plain 404 everywhere else.

#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/running_service.hpp"

namespace kelo::test {
namespace {

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string stored_page() { return file_bytes(KELO_INDEX_HTML_PATH); }

// The stored page with the prefix script written in before "</head>".
std::string page_with(const std::string& written_base_path) {
  std::string page = stored_page();
  page.insert(page.find("</head>"), "<script>window.BASE_PATH=\"" + written_base_path + "\";</script>");
  return page;
}

using PageServing = RunningService;

void expect_page(const HttpAnswer& answer, const std::string& page, const std::string& label) {
  EXPECT_EQ(answer.status, 200) << label;
  EXPECT_EQ(answer.fields.front(), std::make_pair(std::string("content-type"), std::string("text/html"))) << label;
  EXPECT_EQ(answer.header("cache-control"), "no-cache") << label;
  EXPECT_EQ(answer.header("content-length"), std::to_string(page.size())) << label;
  EXPECT_EQ(answer.header("access-control-allow-origin"), "*") << label;
  EXPECT_TRUE(answer.header("vary")) << label;
}

TEST_F(PageServing, ServesThePageAtItsAddresses) {
  const std::string page = page_with("");
  ASSERT_EQ(page.size(), stored_page().size() + 37);
  for (const std::string target : {"/", "/index.html", "///index.html", "////", "/?tab=query", "/index.html?x=1"}) {
    const auto answer = get(target);
    ASSERT_TRUE(answer) << target;
    expect_page(*answer, page, target);
    EXPECT_TRUE(answer->body == page) << target;
  }
}

TEST_F(PageServing, AnswersEveryMethodWithThePage) {
  const std::string page = page_with("");
  UnixClient client(socket_);
  for (const std::string method : {"POST", "PUT", "DELETE", "PATCH"}) {
    client.send(
        method +
        " / HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\ncontent-length: 13\r\n\r\n{\"a\":\"body\"}\n");
    const auto answer = client.read_answer();
    ASSERT_TRUE(answer) << method;
    expect_page(*answer, page, method);
    EXPECT_TRUE(answer->body == page) << method;
  }
  client.send("HEAD / HTTP/1.1\r\nhost: x\r\n\r\nGET /health HTTP/1.1\r\nhost: x\r\n\r\n");
  const auto head = client.read_answer(true);
  ASSERT_TRUE(head);
  expect_page(*head, page, "HEAD");
  // Nothing of the page followed the head: the next answer is the health document.
  EXPECT_EQ(client.read_answer()->status_line, "HTTP/1.1 200 OK");
}

TEST_F(PageServing, WritesTheForwardedPrefixIntoThePage) {
  struct Case {
    std::string header;
    std::string written;
  };
  const Case cases[] = {
      {"/admin/indexer/", "/admin/indexer"},
      {"/admin/indexer", "/admin/indexer"},
      {"///", ""},
      {"/a\"b\\c<d", "/a\\\"b\\\\c\\u003Cd"},
      {"/x</script><script>alert(1)//", "/x\\u003C/script>\\u003Cscript>alert(1)"},
      {"/caf\xc3\xa9", ""},  // not usable text: as if there were no header
  };
  for (const auto& c : cases) {
    const auto answer = get("/", "x-forwarded-prefix: " + c.header + "\r\n");
    ASSERT_TRUE(answer) << c.header;
    const std::string page = page_with(c.written);
    expect_page(*answer, page, c.header);
    EXPECT_TRUE(answer->body == page) << c.header;
  }
}

// A chunked body's trailer comes after the proxy has looked at the head: what it says about the
// prefix, the caller or the connection counts for nothing.
TEST_F(PageServing, TakesTheContextFromTheHeadNeverFromATrailer) {
  const std::string trailer =
      "x-forwarded-prefix: /from-trailer\r\nx-kelo-context: 7\r\nx-kelo-claims: admin\r\nconnection: close\r\n";
  UnixClient client(socket_);
  for (const std::string head_prefix : {"", "/admin/indexer"}) {
    SCOPED_TRACE(head_prefix);
    const std::string prefix_field = head_prefix.empty() ? "" : "x-forwarded-prefix: " + head_prefix + "\r\n";
    client.send("POST / HTTP/1.1\r\nhost: x\r\n" + prefix_field +
                "transfer-encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n" + trailer + "\r\n");
    const auto answer = client.read_answer();
    ASSERT_TRUE(answer);
    const std::string page = page_with(head_prefix);
    expect_page(*answer, page, head_prefix);
    EXPECT_TRUE(answer->body == page);
    EXPECT_EQ(answer->count("connection"), 0u);
  }
  // Still open, as the head asked.
  client.send("GET /health HTTP/1.1\r\nhost: x\r\n\r\n");
  const auto health = client.read_answer();
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

// A thread keeps the pages of the first few prefixes it meets in files and writes the others from
// memory; one connection stays on one thread, so it meets both kinds, and each twice.
TEST_F(PageServing, EveryPrefixGetsTheSameBytesWhetherKeptOrNot) {
  UnixClient client(socket_);
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 10; ++i) {
      const std::string prefix = "/p" + std::to_string(i);
      client.send("GET / HTTP/1.1\r\nhost: x\r\nx-forwarded-prefix: " + prefix + "\r\n\r\n");
      const auto answer = client.read_answer();
      ASSERT_TRUE(answer) << prefix;
      const std::string page = page_with(prefix);
      expect_page(*answer, page, prefix);
      EXPECT_TRUE(answer->body == page) << prefix << " in round " << round;
    }
  }
}

// The addresses the page falls back on when the CDN fails, under /assets/, with their media types.
struct FrameworkFile {
  std::string path;  // under third_party/ and under /assets/
  std::string type;
};

const FrameworkFile framework_files[] = {
    {"bootstrap/5.3.3/css/bootstrap.min.css", "text/css"},
    {"bootstrap/5.3.3/js/bootstrap.bundle.min.js", "text/javascript"},
    {"bootstrap-icons/1.11.1/font/bootstrap-icons.min.css", "text/css"},
    {"bootstrap-icons/1.11.1/font/fonts/bootstrap-icons.woff2", "font/woff2"},
    {"bootstrap-icons/1.11.1/font/fonts/bootstrap-icons.woff", "font/woff"},
};

void expect_framework_file(const HttpAnswer& answer, const FrameworkFile& file, std::size_t size) {
  EXPECT_EQ(answer.status_line, "HTTP/1.1 200 OK") << file.path;
  EXPECT_EQ(answer.fields.front(), std::make_pair(std::string("content-type"), file.type)) << file.path;
  EXPECT_EQ(answer.header("cache-control"), "public, max-age=31536000, immutable") << file.path;
  EXPECT_EQ(answer.header("content-length"), std::to_string(size)) << file.path;
  EXPECT_EQ(answer.header("access-control-allow-origin"), "*") << file.path;
}

// Each file is prepared once and then sent by whichever thread serves the connection: two
// connections, each asking for every file twice, with HEAD between.
TEST_F(PageServing, ServesTheFrameworkFilesAsVendored) {
  UnixClient first(socket_);
  UnixClient second(socket_);
  for (UnixClient* client : {&first, &second, &first}) {
    for (const FrameworkFile& file : framework_files) {
      const std::string vendored = file_bytes(KELO_THIRD_PARTY_DIR "/" + file.path);
      ASSERT_FALSE(vendored.empty()) << file.path;
      client->send("GET /assets/" + file.path + " HTTP/1.1\r\nhost: x\r\n\r\nHEAD /assets/" + file.path +
                   "?v=1 HTTP/1.1\r\nhost: x\r\n\r\nGET //assets/" + file.path + " HTTP/1.1\r\nhost: x\r\n\r\n");
      const auto get = client->read_answer();
      const auto head = client->read_answer(true);
      const auto again = client->read_answer();
      ASSERT_TRUE(get && head && again) << file.path;
      expect_framework_file(*get, file, vendored.size());
      EXPECT_TRUE(get->body == vendored) << file.path;
      expect_framework_file(*head, file, vendored.size());
      expect_framework_file(*again, file, vendored.size());
      EXPECT_TRUE(again->body == vendored) << file.path;
    }
  }
}

TEST_F(PageServing, AnswersNotFoundEverywhereElse) {
  for (const std::string target :
       {"/index.html/", "/INDEX.HTML", "/index.htm", "/%69ndex.html", "/favicon.svg", "/openrpc.json", "/rpc",
        "/admin/indexer/", "/admin/indexer/index.html", "/health/", "/Health", "/%68ealth", "/assets", "/assets/",
        "/assets/../index.html", "/assets/bootstrap/5.3.3/css/bootstrap%2Emin.css",
        "/assets/bootstrap/5.3.3/css/bootstrap.min.css.map", "/assets/bootstrap/5.3.3/LICENSE",
        "/admin/indexer/assets/bootstrap/5.3.3/css/bootstrap.min.css"}) {
    const auto answer = get(target);
    ASSERT_TRUE(answer) << target;
    EXPECT_EQ(answer->status_line, "HTTP/1.1 404 Not Found") << target;
    EXPECT_EQ(answer->body, "Not found") << target;
    EXPECT_EQ(answer->header("content-length"), "9") << target;
    EXPECT_EQ(answer->count("content-type"), 0u) << target;
    EXPECT_EQ(answer->count("cache-control"), 0u) << target;
    EXPECT_EQ(answer->header("access-control-allow-origin"), "*") << target;
  }
  const auto post = round_trip(socket_, "POST /rpc HTTP/1.1\r\nhost: x\r\ncontent-length: 2\r\n\r\n{}");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 404);
}

}  // namespace
}  // namespace kelo::test
