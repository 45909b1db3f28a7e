#include "kelo_indexer_ui/response_writer.hpp"

#include <charconv>

#include "kelo_indexer_ui/http_date.hpp"

namespace kelo::ui {
namespace {

void append_field(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}

}  // namespace

std::array<boost::asio::const_buffer, 4> ResponseWriter::frame(const Response& response,
                                                               Persistence persistence,
                                                               bool send_body) {
  char number[24];
  head_.clear();
  head_.append("HTTP/1.1 ");
  head_.append(number, std::to_chars(number, number + sizeof number, static_cast<unsigned>(response.status)).ptr);
  head_.push_back(' ');
  head_.append(http::obsolete_reason(response.status));
  head_.append("\r\n");
  for (const Field& field : response.fields) append_field(head_, field.name, field.value);
  append_field(head_, "content-length",
               {number, std::to_chars(number, number + sizeof number, response.body.size()).ptr});
  append_field(head_, "date", http_date_now());
  if (persistence == Persistence::keep_alive_announced) append_field(head_, "connection", "keep-alive");
  if (persistence == Persistence::close) append_field(head_, "connection", "close");
  head_.append("\r\n");

  using boost::asio::buffer;
  if (!send_body) return {buffer(head_), {}, {}, {}};
  const Body& body = response.body;
  return {buffer(head_), buffer(body.before), buffer(body.inserted), buffer(body.after)};
}

}  // namespace kelo::ui
