// The dashboard page and the framework files through the real binary: where they are served, the
// page with which prefix, in which coding, revalidated how, with which policy, and the plain 404
// everywhere else.

#include <fstream>
#include <iterator>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/running_service.hpp"
#include "test_support/content_decoding.hpp"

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

constexpr std::string_view cross_origin_vary = "origin, access-control-request-method, access-control-request-headers";

std::vector<std::string> names_of(const HttpAnswer& answer) {
  std::vector<std::string> names;
  for (const auto& field : answer.fields) names.push_back(field.first);
  return names;
}

// The values of every line named `name`, in order.
std::vector<std::string> values_of(const HttpAnswer& answer, std::string_view name) {
  std::vector<std::string> values;
  for (const auto& [field, value] : answer.fields) {
    if (field == name) values.push_back(value);
  }
  return values;
}

std::string decoded_body(const HttpAnswer& answer) {
  const auto coding = answer.header("content-encoding");
  if (coding == "br") return brotli_decoded(answer.body).value_or("!");
  if (coding == "gzip") return gzip_decoded(answer.body).value_or("!");
  return answer.body;
}

// The page's answer, whatever its coding: its fields in order, then the cross-origin layer's. A
// HEAD answer has no body to compare. A page beyond the kept base paths has one form alone and
// does not vary.
void expect_page(const HttpAnswer& answer, const std::string& page, const std::string& label, bool varies = true) {
  EXPECT_EQ(answer.status, 200) << label;
  const bool encoded = answer.count("content-encoding") > 0;
  std::vector<std::string> names = {"content-type", "cache-control", "etag"};
  if (encoded) names.push_back("content-encoding");
  if (varies) names.push_back("vary");
  names.insert(names.end(), {"x-content-type-options", "content-security-policy", "referrer-policy",
                             "access-control-allow-origin", "vary", "content-length", "date"});
  EXPECT_EQ(names_of(answer), names) << label;
  EXPECT_EQ(answer.fields.front(), std::make_pair(std::string("content-type"), std::string("text/html"))) << label;
  EXPECT_EQ(answer.header("cache-control"), "no-cache") << label;
  EXPECT_THAT(answer.header("etag").value_or(""), testing::MatchesRegex("\"[0-9a-f]{32}\"")) << label;
  std::vector<std::string> vary = {std::string(cross_origin_vary)};
  if (varies) vary.insert(vary.begin(), "accept-encoding");
  EXPECT_EQ(values_of(answer, "vary"), vary) << label;
  EXPECT_EQ(answer.header("x-content-type-options"), "nosniff") << label;
  EXPECT_EQ(answer.header("referrer-policy"), "same-origin") << label;
  EXPECT_THAT(answer.header("content-security-policy").value_or(""),
              testing::AllOf(testing::StartsWith("default-src 'none'; script-src 'self' 'sha256-"),
                             testing::EndsWith("; frame-ancestors 'self'")))
      << label;
  EXPECT_EQ(answer.header("access-control-allow-origin"), "*") << label;
  if (!encoded) {
    EXPECT_EQ(answer.header("content-length"), std::to_string(page.size())) << label;
  }
  if (!answer.body.empty()) {
    EXPECT_TRUE(decoded_body(answer) == page) << label;
  }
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

// The service keeps the pages of the first eight prefixes it meets, compressed and in files, and
// writes the others from memory as they are; each prefix is asked for twice, on two connections
// (so by two threads), in Brotli.
TEST_F(PageServing, EveryPrefixGetsTheSameBytesWhetherKeptOrNot) {
  UnixClient first(socket_);
  UnixClient second(socket_);
  for (UnixClient* client : {&first, &second}) {
    for (int i = 0; i < 10; ++i) {
      const std::string prefix = "/p" + std::to_string(i);
      client->send("GET / HTTP/1.1\r\nhost: x\r\naccept-encoding: br\r\nx-forwarded-prefix: " + prefix + "\r\n\r\n");
      const auto answer = client->read_answer();
      ASSERT_TRUE(answer) << prefix;
      const bool kept = i < 8;
      expect_page(*answer, page_with(prefix), prefix, kept);
      EXPECT_EQ(answer->header("content-encoding"), kept ? std::optional<std::string>("br") : std::nullopt) << prefix;
    }
  }
}

// Each form of the page and of a framework file, by what the request accepts; HEAD gets the same
// head.
TEST_F(PageServing, SendsTheFormTheRequestAccepts) {
  const std::string page = page_with("/admin/indexer");
  UnixClient client(socket_);
  for (const auto& [accept, coding] : std::vector<std::pair<std::string, std::string>>{
           {"gzip, deflate, br, zstd", "br"}, {"gzip", "gzip"}, {"br;q=0.5, gzip", "gzip"}, {"identity", ""}}) {
    for (const std::string target : {"/", "/assets/bootstrap/5.3.3/css/bootstrap.min.css"}) {
      const std::string request =
          target + " HTTP/1.1\r\nhost: x\r\nx-forwarded-prefix: /admin/indexer\r\naccept-encoding: " + accept +
          "\r\n\r\n";
      client.send("GET " + request + "HEAD " + request);
      const auto answer = client.read_answer();
      const auto head = client.read_answer(true);
      ASSERT_TRUE(answer && head) << accept;
      EXPECT_EQ(answer->header("content-encoding").value_or(""), coding) << accept;
      EXPECT_EQ(answer->header("content-length"), std::to_string(answer->body.size())) << accept;
      EXPECT_EQ(head->fields.size(), answer->fields.size()) << accept;
      for (std::size_t i = 0; i < answer->fields.size() && i < head->fields.size(); ++i) {
        if (answer->fields[i].first != "date") EXPECT_EQ(head->fields[i], answer->fields[i]) << accept;
      }
      if (target == "/") {
        expect_page(*answer, page, accept);
      } else {
        EXPECT_TRUE(decoded_body(*answer) == file_bytes(KELO_THIRD_PARTY_DIR "/bootstrap/5.3.3/css/bootstrap.min.css"));
      }
    }
  }
}

// A reload asks with the tag it holds and gets a 304 without a body, on the same connection as the
// answers before and after it; a tag of another form gets the whole answer.
TEST_F(PageServing, RevalidatesInOneSmallAnswer) {
  UnixClient client(socket_);
  for (const std::string target : {"/", "/assets/bootstrap/5.3.3/js/bootstrap.bundle.min.js"}) {
    SCOPED_TRACE(target);
    client.send("GET " + target + " HTTP/1.1\r\nhost: x\r\naccept-encoding: br, gzip\r\n\r\n");
    const auto first = client.read_answer();
    ASSERT_TRUE(first);
    const std::string tag = first->header("etag").value_or("");
    ASSERT_FALSE(tag.empty());
    client.send("GET " + target + " HTTP/1.1\r\nhost: x\r\naccept-encoding: br, gzip\r\nif-none-match: " + tag +
                "\r\n\r\nHEAD " + target + " HTTP/1.1\r\nhost: x\r\naccept-encoding: br\r\nif-none-match: \"x\", W/" +
                tag + "\r\n\r\nGET " + target +
                " HTTP/1.1\r\nhost: x\r\naccept-encoding: gzip\r\nif-none-match: " + tag + "\r\n\r\n");
    for (int i = 0; i < 2; ++i) {
      const auto reload = client.read_answer(i == 1);
      ASSERT_TRUE(reload);
      EXPECT_EQ(reload->status_line, "HTTP/1.1 304 Not Modified");
      EXPECT_EQ(reload->header("etag"), tag);
      EXPECT_EQ(reload->count("content-length"), 0u);
      EXPECT_EQ(reload->count("content-type"), 0u);
      EXPECT_EQ(reload->count("content-encoding"), 0u);
      EXPECT_EQ(reload->header("cache-control"), first->header("cache-control"));
      EXPECT_EQ(reload->header("content-security-policy"), first->header("content-security-policy"));
      EXPECT_EQ(reload->body, "");
    }
    const auto other_form = client.read_answer();
    ASSERT_TRUE(other_form);
    EXPECT_EQ(other_form->status, 200);
    EXPECT_EQ(other_form->header("content-encoding"), "gzip");
    EXPECT_NE(other_form->header("etag"), tag);
  }
}

// The operator's frame ancestors reach the page's policy, the option over the variable.
class FramedPageServing : public RunningService {
 protected:
  FramedPageServing() : RunningService({{"KELO_INDEXER_UI_FRAME_ANCESTORS", "https://variable.example"}}) {}
};

TEST_F(FramedPageServing, TakesTheFrameAncestorsFromTheSettings) {
  const auto from_variable = get("/");
  ASSERT_TRUE(from_variable);
  EXPECT_THAT(from_variable->header("content-security-policy").value_or(""),
              testing::EndsWith("; frame-ancestors https://variable.example"));

  const std::string socket = dir_.file("option.sock");
  ServiceProcess option({{"--bind", socket, "--frame-ancestors", "'self'  https://host.example:8443"}, env_});
  ASSERT_TRUE(option.wait_until_accepting(socket)) << option.standard_error();
  const auto from_option = round_trip(socket, "GET / HTTP/1.1\r\nhost: x\r\n\r\n");
  ASSERT_TRUE(from_option);
  EXPECT_THAT(from_option->header("content-security-policy").value_or(""),
              testing::EndsWith("; frame-ancestors 'self' https://host.example:8443"));
}

// The icon subset: its folder from the page's link, its bytes from the build.
struct FrameworkFile {
  std::string path;  // under /assets/
  std::string type;
  std::string source;
};

std::vector<FrameworkFile> framework_files() {
  std::smatch found;
  const std::string page = stored_page();
  std::regex_search(page, found, std::regex("assets/(bootstrap-icons/1\\.11\\.1/subset-[0-9a-f]{16})/"));
  const std::string icons = found[1];
  return {
      {"bootstrap/5.3.3/css/bootstrap.min.css", "text/css",
       KELO_THIRD_PARTY_DIR "/bootstrap/5.3.3/css/bootstrap.min.css"},
      {"bootstrap/5.3.3/js/bootstrap.bundle.min.js", "text/javascript",
       KELO_THIRD_PARTY_DIR "/bootstrap/5.3.3/js/bootstrap.bundle.min.js"},
      {icons + "/bootstrap-icons.css", "text/css", KELO_ICON_DIR "/bootstrap-icons.css"},
      {icons + "/fonts/bootstrap-icons.woff2", "font/woff2", KELO_ICON_DIR "/bootstrap-icons.woff2"},
  };
}

void expect_framework_file(const HttpAnswer& answer, const FrameworkFile& file, std::size_t size) {
  EXPECT_EQ(answer.status_line, "HTTP/1.1 200 OK") << file.path;
  EXPECT_EQ(answer.fields.front(), std::make_pair(std::string("content-type"), file.type)) << file.path;
  EXPECT_EQ(answer.header("cache-control"), "public, max-age=31536000, immutable") << file.path;
  EXPECT_THAT(answer.header("etag").value_or(""), testing::MatchesRegex("\"[0-9a-f]{32}\"")) << file.path;
  EXPECT_EQ(answer.header("x-content-type-options"), "nosniff") << file.path;
  EXPECT_EQ(answer.header("content-length"), std::to_string(size)) << file.path;
  EXPECT_EQ(answer.header("access-control-allow-origin"), "*") << file.path;
}

// Each file is prepared once and then sent by whichever thread serves the connection: two
// connections, each asking for every file twice, with HEAD between.
TEST_F(PageServing, ServesTheFrameworkFilesAsBuilt) {
  UnixClient first(socket_);
  UnixClient second(socket_);
  for (UnixClient* client : {&first, &second, &first}) {
    for (const FrameworkFile& file : framework_files()) {
      const std::string built = file_bytes(file.source);
      ASSERT_FALSE(built.empty()) << file.path;
      client->send("GET /assets/" + file.path + " HTTP/1.1\r\nhost: x\r\n\r\nHEAD /assets/" + file.path +
                   "?v=1 HTTP/1.1\r\nhost: x\r\n\r\nGET //assets/" + file.path + " HTTP/1.1\r\nhost: x\r\n\r\n");
      const auto get = client->read_answer();
      const auto head = client->read_answer(true);
      const auto again = client->read_answer();
      ASSERT_TRUE(get && head && again) << file.path;
      expect_framework_file(*get, file, built.size());
      EXPECT_TRUE(get->body == built) << file.path;
      expect_framework_file(*head, file, built.size());
      expect_framework_file(*again, file, built.size());
      EXPECT_TRUE(again->body == built) << file.path;
    }
  }
}

// What the page offers and checks changes nothing in the other answers: the same bytes, less the
// date, with or without those request headers.
TEST_F(PageServing, TheOtherAnswersKeepTheirBytes) {
  const std::string asks = "accept-encoding: br, gzip\r\nif-none-match: *\r\n";
  for (const std::string request :
       {"GET /health HTTP/1.1\r\n", "GET /.well-known/keloservice.json HTTP/1.1\r\n", "GET /favicon.svg HTTP/1.1\r\n",
        "OPTIONS / HTTP/1.1\r\norigin: https://a.example\r\n", "POST /health HTTP/1.1\r\n"}) {
    const auto plain = round_trip(socket_, request + "host: x\r\n\r\n");
    const auto asking = round_trip(socket_, request + "host: x\r\n" + asks + "\r\n");
    ASSERT_TRUE(plain && asking) << request;
    // The date may have moved on by a second between the two.
    const auto without_date = [](std::vector<std::pair<std::string, std::string>> fields) {
      std::erase_if(fields, [](const auto& field) { return field.first == "date"; });
      return fields;
    };
    EXPECT_EQ(asking->status_line, plain->status_line) << request;
    EXPECT_EQ(without_date(asking->fields), without_date(plain->fields)) << request;
    EXPECT_EQ(asking->body, plain->body) << request;
    for (const std::string name : {"etag", "content-encoding", "content-security-policy", "x-content-type-options"}) {
      EXPECT_EQ(plain->count(name), 0u) << request << name;
    }
  }
}

TEST_F(PageServing, AnswersNotFoundEverywhereElse) {
  for (const std::string target : {"/index.html/",
                                   "/INDEX.HTML",
                                   "/index.htm",
                                   "/%69ndex.html",
                                   "/favicon.svg",
                                   "/openrpc.json",
                                   "/rpc",
                                   "/admin/indexer/",
                                   "/admin/indexer/index.html",
                                   "/health/",
                                   "/Health",
                                   "/%68ealth",
                                   "/assets",
                                   "/assets/",
                                   "/assets/../index.html",
                                   "/assets/bootstrap/5.3.3/css/bootstrap%2Emin.css",
                                   "/assets/bootstrap/5.3.3/css/bootstrap.min.css.map",
                                   "/assets/bootstrap/5.3.3/LICENSE",
                                   "/admin/indexer/assets/bootstrap/5.3.3/css/bootstrap.min.css",
                                   "/assets/bootstrap-icons/1.11.1/font/bootstrap-icons.min.css",
                                   "/assets/bootstrap-icons/1.11.1/font/fonts/bootstrap-icons.woff2"}) {
    const auto answer = get(target, "accept-encoding: br\r\n");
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
