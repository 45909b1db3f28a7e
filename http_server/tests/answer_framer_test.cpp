// Answers framed one after the other on one thread, as a connection frames them, each against
// Beast's own serializer given the same status, fields and body: the head the framer reuses
// across answers must never differ from a head made afresh.

#include <array>
#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <gtest/gtest.h>

#include "http_server/answer_framer.hpp"

namespace kelo::http {
namespace {

namespace beast_http = boost::beast::http;

// Bytes to cut bodies from; never changed.
const std::string filler = [] {
  std::string text;
  for (std::size_t i = 0; text.size() < 100'000; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}();

constexpr std::string_view json_type = "application/json";
// The same bytes in an array of their own, at another address.
constexpr char json_type_elsewhere[] = "application/json";
constexpr std::string_view css_type = "text/css";
constexpr std::string_view ttf_type = "font/ttf";  // as long as css_type

struct AnswerCase {
  const char* what;
  http::status status;
  std::vector<Field> fields;
  std::size_t body_size;
  Persistence persistence = Persistence::keep_alive;
  bool send_body = true;
  std::size_t inserted_at = 0;  // where the per-request piece of the body begins; 0: none
};

Response response_for(const AnswerCase& c) {
  Response response;
  response.status = c.status;
  for (const Field& field : c.fields) response.add(field.name, field.value);
  const std::string_view body(filler.data(), c.body_size);
  if (c.inserted_at == 0) {
    response.body.before = body;
  } else {
    response.body = Body{body.substr(0, c.inserted_at), std::string(body.substr(c.inserted_at, 10)),
                         body.substr(c.inserted_at + 10)};
  }
  return response;
}

std::string bytes_of(const std::array<boost::asio::const_buffer, 4>& buffers) {
  std::string bytes;
  for (const auto& buffer : buffers) bytes.append(static_cast<const char*>(buffer.data()), buffer.size());
  return bytes;
}

// The value of the head's one date line.
std::string date_in(const std::string& framed) {
  const std::string_view line_start = "\r\ndate: ";
  const auto at = framed.find(line_start);
  if (at == std::string::npos) return {};
  const auto value = at + line_start.size();
  return framed.substr(value, framed.find("\r\n", value) - value);
}

// What Beast writes for the same answer, the framer's own lines (content-length, date and the
// connection header) after the answer's fields.
std::string serialized_by_beast(const AnswerCase& c, const std::string& date) {
  beast_http::response<beast_http::string_body> message{c.status, 11};
  for (const Field& field : c.fields) message.insert(field.name.view(), field.value.view());
  if (c.status != http::status::no_content && c.status != http::status::not_modified) {
    message.insert("content-length", std::to_string(c.body_size));
  }
  message.insert("date", date);
  if (c.persistence == Persistence::keep_alive_announced) message.insert("connection", "keep-alive");
  if (c.persistence == Persistence::close) message.insert("connection", "close");
  message.body() = filler.substr(0, c.body_size);
  std::ostringstream out;
  if (c.send_body) {
    out << message;
  } else {
    out << message.base();
  }
  return out.str();
}

const std::vector<Field> page_fields = {{"content-type", "text/html"}, {"cache-control", "no-cache"}};

TEST(AnswerFramer, FramesEveryAnswerOfASequenceAsBeastWould) {
  const AnswerCase sequence[] = {
      {"a small JSON document", http::status::ok, {{"content-type", json_type}}, 61},
      {"the same again", http::status::ok, {{"content-type", json_type}}, 61},
      {"the same bytes at another address", http::status::ok, {{"content-type", json_type_elsewhere}}, 61},
      {"another body size", http::status::ok, {{"content-type", json_type}}, 152},
      {"the largest body sent inline", http::status::ok, page_fields, 4096},
      {"the smallest body sent apart", http::status::ok, page_fields, 4097},
      {"a page with its snippet", http::status::ok, page_fields, 94'737, Persistence::keep_alive, true, 50'000},
      {"the page for HEAD", http::status::ok, page_fields, 94'737, Persistence::keep_alive, false},
      {"the page for GET again", http::status::ok, page_fields, 94'737},
      {"closing after it", http::status::ok, page_fields, 94'737, Persistence::close},
      {"keep-alive asked for by HTTP/1.0", http::status::ok, page_fields, 94'737, Persistence::keep_alive_announced},
      {"a style sheet", http::status::ok, {{"content-type", css_type}}, 8},
      {"a value as long, another text", http::status::ok, {{"content-type", ttf_type}}, 8},
      {"a field fewer", http::status::ok, {}, 8},
      {"not found", http::status::not_found, {}, 9},
      {"another status, same rest", http::status::gone, {}, 9},
      {"a refusal", http::status::bad_request, {}, 0, Persistence::close},
      {"a refusal for HEAD", http::status::request_header_fields_too_large, {}, 0, Persistence::close, false},
      {"method not allowed", http::status::method_not_allowed, {{"allow", "GET,HEAD"}}, 0},
      // Beast keeps the lines of one name together; the framer keeps every line where it stands.
      {"a field twice", http::status::ok, {{"vary", "accept"}, {"vary", "origin"}, {"x-kelo", "*"}}, 3},
      {"no content, so no length", http::status::no_content, {}, 0},
      {"not modified, so no length", http::status::not_modified, {{"etag", "\"a\""}}, 0},
      {"not modified for HEAD", http::status::not_modified, {{"etag", "\"a\""}}, 0, Persistence::keep_alive, false},
      {"a length again after them", http::status::ok, {{"etag", "\"a\""}}, 0},
      {"an empty body for HEAD", http::status::ok, {{"content-type", json_type}}, 0, Persistence::keep_alive, false},
  };
  AnswerFramer framer;
  for (const AnswerCase& c : sequence) {
    SCOPED_TRACE(c.what);
    const Response response = response_for(c);
    const std::string framed = bytes_of(framer.frame(response, c.persistence, c.send_body));
    const std::string date = date_in(framed);
    ASSERT_EQ(date.size(), 29u) << framed.substr(0, 200);
    EXPECT_TRUE(date.ends_with(" GMT")) << date;
    EXPECT_TRUE(framed == serialized_by_beast(c, date)) << framed.substr(0, framed.find("\r\n\r\n"));
  }
}

// Texts made at run time: a lasting one is framed like a constant, and one made for a single answer
// is framed afresh every time, even where the next answer's text stands at the same address (the
// allocator tends to hand the freed bytes straight back).
TEST(AnswerFramer, FramesTextsMadeAtRunTimeAsTheyAreNow) {
  static const std::string lasting_tag = "\"lasting\"";
  AnswerFramer framer;
  for (const std::string made : {"\"made-1\"", "\"made-2\"", "\"made-1\"", "\"made-3\""}) {
    SCOPED_TRACE(made);
    Response response;
    response.add("content-type", json_type);
    response.add("x-lasting", FieldText::lasting(lasting_tag));
    response.add_made("etag", made);
    response.body.before = std::string_view(filler.data(), 61);
    const std::string framed = bytes_of(framer.frame(response, Persistence::keep_alive, true));
    // Read by Beast alone, within this pass.
    AnswerCase c{"made",
                 http::status::ok,
                 {{"content-type", json_type},
                  {"x-lasting", FieldText::lasting(lasting_tag)},
                  {"etag", FieldText::lasting(made)}},
                 61};
    EXPECT_TRUE(framed == serialized_by_beast(c, date_in(framed))) << framed.substr(0, framed.find("\r\n\r\n"));
  }
}

}  // namespace
}  // namespace kelo::http
