#include "http_server/answer_framer.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <string_view>

#include "http_server/date.hpp"

namespace kelo::http {
namespace {

// Copying this much costs less than a second piece in the write.
constexpr std::size_t max_inline_body_bytes = 4096;

void append_field(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}

bool same_view(std::string_view a, std::string_view b) { return a.data() == b.data() && a.size() == b.size(); }

bool same_texts(const Field& a, const Field& b) { return same_view(a.name, b.name) && same_view(a.value, b.value); }

// These answers never have content, and saying its length is not allowed for the first two; for
// 304 it would have to be the length of the 200 that it stands for, so none is said either.
bool has_content_length(http::status status) {
  const unsigned code = static_cast<unsigned>(status);
  return code >= 200 && status != http::status::no_content && status != http::status::not_modified;
}

// The head last made on this thread and what it was made from. A thread answers the same few
// requests over and over, so the next answer usually has the same status, fields, body size and
// persistence, and only the date needs renewing. Field texts are constants or lasting texts
// (FieldText): the same texts are the same views. An answer with a value made for it alone is
// framed afresh, and its head is not reused: the heap it stood on may hold a lasting text with
// other bytes next. Kept per thread, not per connection, so that idle connections do not hold it.
class HeadCache {
 public:
  std::string_view head_for(const Response& response, Persistence persistence) {
    const std::string_view date = current_date();
    if (fits(response, persistence) && date.size() == date_size_) {
      std::copy(date.begin(), date.end(), head_.begin() + static_cast<std::ptrdiff_t>(date_offset_));
    } else {
      make(response, persistence, date);
    }
    return head_;
  }

 private:
  bool fits(const Response& response, Persistence persistence) const {
    return reusable_ && !response.has_made_values() && response.status == status_ && persistence == persistence_ &&
           response.body.size() == content_length_ &&
           std::equal(response.fields.begin(), response.fields.end(), fields_.begin(), fields_.end(), same_texts);
  }

  void make(const Response& response, Persistence persistence, std::string_view date) {
    char number[24];
    head_.clear();
    head_.append("HTTP/1.1 ");
    head_.append(number, std::to_chars(number, number + sizeof number, static_cast<unsigned>(response.status)).ptr);
    head_.push_back(' ');
    head_.append(boost::beast::http::obsolete_reason(response.status));
    head_.append("\r\n");
    for (const Field& field : response.fields) append_field(head_, field.name, field.value);
    if (has_content_length(response.status)) {
      append_field(head_, "content-length",
                   {number, std::to_chars(number, number + sizeof number, response.body.size()).ptr});
    }
    date_offset_ = head_.size() + std::string_view("date: ").size();
    date_size_ = date.size();
    append_field(head_, "date", date);
    if (persistence == Persistence::keep_alive_announced) append_field(head_, "connection", "keep-alive");
    if (persistence == Persistence::close) append_field(head_, "connection", "close");
    head_.append("\r\n");

    reusable_ = !response.has_made_values();
    status_ = response.status;
    persistence_ = persistence;
    content_length_ = response.body.size();
    fields_ = response.fields;
  }

  std::string head_;
  bool reusable_ = false;  // made, and from no value made for one answer
  std::size_t date_offset_ = 0;
  std::size_t date_size_ = 0;
  http::status status_{};
  Persistence persistence_{};
  std::size_t content_length_ = 0;
  decltype(Response::fields) fields_;
};

}  // namespace

std::array<boost::asio::const_buffer, 4> AnswerFramer::frame(const Response& response, Persistence persistence,
                                                             bool send_body) {
  thread_local HeadCache heads;
  const std::string_view head = heads.head_for(response, persistence);
  const Body& body = response.body;
  // A small body rides in the head's buffer, so the answer is one plain write.
  const bool body_inline = body.file == -1 && body.size() <= max_inline_body_bytes;
  answer_.clear();
  answer_.reserve(head.size() + (send_body && body_inline ? body.size() : 0));
  answer_.append(head);

  using boost::asio::buffer;
  if (!send_body) return {buffer(answer_), {}, {}, {}};
  if (body_inline) {
    answer_.append(body.before).append(body.inserted).append(body.after);
    return {buffer(answer_), {}, {}, {}};
  }
  return {buffer(answer_), buffer(body.before), buffer(body.inserted), buffer(body.after)};
}

}  // namespace kelo::http
