/*
 * Sends requests through a Router without a network connection and checks the status, the header
 * fields and the body. The handle helper builds the request, gives it to a fresh Router and
 * flattens the response into an Answer. A table of RouteCase rows covers the two JSON routes and
 * OPTIONS requests, and separate tests cover near misses and the fallback. The expected field
 * lists are shared, so changing one changes what every row that uses it demands.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kelo_indexer_ui/router.hpp"

namespace kelo::ui {
namespace {

using testing::ElementsAre;
using testing::Pair;

// One field value holding three names, expected on each response checked below even when the
// request has no origin header.
constexpr std::string_view vary_value = "origin, access-control-request-method, access-control-request-headers";

struct Answer {
  http::status status;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
};

// Copies the fields and the body into strings, so the Answer stays valid after the request, the
// Router and the response are gone.
Answer handle(http::verb method, std::string_view target,
              std::vector<std::pair<std::string, std::string>> headers = {}) {
  http::request_header<> head;
  head.method(method);
  head.target(target);
  // Beast counts major times ten plus minor, so 11 is HTTP/1.1.
  head.version(11);
  for (const auto& [name, value] : headers) head.insert(name, value);
  http::Request request{head, {}};
  const http::Response response = Router{}.handle(request);
  Answer answer{response.status, {}, {}};
  for (const http::Field& f : response.fields) answer.fields.emplace_back(f.name, f.value);
  answer.body = std::string(response.body.before) + response.body.inserted + std::string(response.body.after);
  return answer;
}

// The text is compared byte for byte, so a reordered or reformatted document fails even if its
// JSON means the same, and a new version number has to be entered here too.
TEST(Router, DocumentsAreExactBytes) {
  EXPECT_EQ(health_document, R"({"status":"ok","service":"kelo_indexer_ui","version":"0.1.3"})");
  EXPECT_EQ(health_document.size(), 61u);
  EXPECT_EQ(discovery_document,
            R"({"protocol":"ui","name":"kelo_indexer","title":"Kelo Indexer Admin UI","version":"0.1.3",)"
            R"("description":"Admin dashboard for Kelo Indexer","socket":"ui"})");
  EXPECT_EQ(discovery_document.size(), 152u);
}

struct RouteCase {
  http::verb method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  http::status status;
  std::vector<std::pair<std::string, std::string>> fields;  // in order
  std::string body;
};

// googletest finds this by argument-dependent lookup and uses it to show a row. Request headers
// are left out, so the two GET /health rows print alike.
void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.method << " " << c.target; }

class RouterCases : public testing::TestWithParam<RouteCase> {};

TEST_P(RouterCases, Answer) {
  const auto& c = GetParam();
  const Answer answer = handle(c.method, c.target, c.headers);
  EXPECT_EQ(answer.status, c.status);
  // Compares the whole list, so a missing, extra, repeated or reordered field fails.
  EXPECT_EQ(answer.fields, c.fields);
  EXPECT_EQ(answer.body, c.body);
}

const std::vector<std::pair<std::string, std::string>> json_fields = {
    {"content-type", "application/json"}, {"access-control-allow-origin", "*"}, {"vary", std::string(vary_value)}};
const std::vector<std::pair<std::string, std::string>> refused_fields = {
    {"allow", "GET,HEAD"}, {"access-control-allow-origin", "*"}, {"vary", std::string(vary_value)}};
// This method list is the same for each path and does not follow the routes, whose allow says
// GET,HEAD.
const std::vector<std::pair<std::string, std::string>> preflight_fields = {
    {"access-control-allow-origin", "*"},
    {"vary", std::string(vary_value)},
    {"access-control-allow-methods", "GET,POST,OPTIONS"},
    {"access-control-allow-headers", "content-type,accept"}};

// OPTIONS on a known route has allow after the preflight fields, whereas a 405 has it first; paths
// without a route get none.
std::vector<std::pair<std::string, std::string>> with_allow(std::vector<std::pair<std::string, std::string>> f) {
  f.emplace_back("allow", "GET,HEAD");
  return f;
}

const std::string health(health_document);
const std::string discovery(discovery_document);

// The query plays no part in matching: GET /health?verbose=1 gives the health document and PUT
// /health?x a 405. OPTIONS gets 200 even for an unknown path and for "*".
INSTANTIATE_TEST_SUITE_P(
    MethodsAndPaths, RouterCases,
    testing::Values(
        RouteCase{http::verb::get, "/health", {}, http::status::ok, json_fields, health},
        // HEAD is answered like GET; the connection drops the body and keeps its length.
        RouteCase{http::verb::head, "/health", {}, http::status::ok, json_fields, health},
        RouteCase{http::verb::get, "/health?verbose=1", {}, http::status::ok, json_fields, health},
        RouteCase{http::verb::get,
                  "/health",
                  {{"x-forwarded-prefix", "/admin"}, {"x-kelo-context", "7"}, {"origin", "https://a.example"}},
                  http::status::ok,
                  json_fields,
                  health},
        RouteCase{http::verb::get, "/.well-known/keloservice.json", {}, http::status::ok, json_fields, discovery},
        RouteCase{http::verb::head, "/.well-known/keloservice.json", {}, http::status::ok, json_fields, discovery},
        RouteCase{http::verb::post, "/health", {}, http::status::method_not_allowed, refused_fields, ""},
        RouteCase{http::verb::delete_,
                  "/.well-known/keloservice.json",
                  {},
                  http::status::method_not_allowed,
                  refused_fields,
                  ""},
        RouteCase{http::verb::put, "/health?x", {}, http::status::method_not_allowed, refused_fields, ""},
        RouteCase{http::verb::options, "/health", {}, http::status::ok, with_allow(preflight_fields), ""},
        RouteCase{http::verb::options,
                  "/.well-known/keloservice.json",
                  {{"origin", "https://a.example"}, {"access-control-request-method", "GET"}},
                  http::status::ok,
                  with_allow(preflight_fields),
                  ""},
        RouteCase{http::verb::options, "/", {}, http::status::ok, preflight_fields, ""},
        RouteCase{http::verb::options, "/anything/else", {}, http::status::ok, preflight_fields, ""},
        RouteCase{http::verb::options, "*", {}, http::status::ok, preflight_fields, ""}));

// Paths that only look like a route reach the fallback, which has no such file.
TEST(Router, NearMissesReachTheFallback) {
  // %68 is h, but the path is compared as sent, without decoding, case folding or dropping a
  // slash.
  for (const char* target :
       {"/health/", "/Health", "/%68ealth", "/health#x", "//health", "/.well-known/keloservice.json/"}) {
    const Answer answer = handle(http::verb::get, target);
    EXPECT_EQ(answer.status, http::status::not_found) << target;
    EXPECT_EQ(answer.body, "Not found") << target;
    EXPECT_THAT(answer.fields, ElementsAre(Pair("access-control-allow-origin", "*"), Pair("vary", vary_value)))
        << target;
  }
}

// Unlike the two routes, the fallback does not answer POST, PUT or DELETE with 405. OPTIONS is not
// in the list because it gets the preflight answer, as the table shows.
TEST(Router, FallbackServesEveryMethodWithTheCrossOriginHeaders) {
  for (http::verb method :
       {http::verb::get, http::verb::head, http::verb::post, http::verb::put, http::verb::delete_}) {
    const Answer answer = handle(method, "/");
    EXPECT_EQ(answer.status, http::status::ok) << method;
    // Fatal, so that fields[0] below is never read from an empty list.
    ASSERT_GE(answer.fields.size(), 2u);
    EXPECT_EQ(answer.fields[0], std::make_pair(std::string("content-type"), std::string("text/html"))) << method;
    EXPECT_THAT(answer.fields, testing::Contains(Pair("access-control-allow-origin", "*")));
    EXPECT_THAT(answer.fields, testing::Contains(Pair("vary", vary_value)));
    EXPECT_THAT(answer.fields, testing::Not(testing::Contains(Pair("allow", testing::_))));
  }
}

}  // namespace
}  // namespace kelo::ui
