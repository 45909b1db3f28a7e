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

// The answer last framed on this thread (its head, and its body when small and sent) and what it
// was made from. A thread answers the same few requests over and over, so the next answer usually
// has the same status, fields, body and persistence, and only the date needs renewing. Field texts
// are constants or lasting texts (FieldText): the same texts are the same views. An answer with a
// value made for it alone is framed afresh, and its head is not reused: the heap it stood on may
// hold a lasting text with other bytes next. Kept per thread, not per connection, so that idle
// connections do not hold it.
class AnswerCache {
 public:
  // The head, followed by the body when `with_body`.
  std::string_view answer_for(const Response& response, Persistence persistence, bool with_body) {
    const std::string_view date = current_date();
    if (head_fits(response, persistence) && date.size() == date_size_) {
      std::copy(date.begin(), date.end(), text_.begin() + static_cast<std::ptrdiff_t>(date_offset_));
    } else {
      make_head(response, persistence, date);
    }
    if (!body_fits(response.body, with_body)) put_body(response.body, with_body);
    return text_;
  }

 private:
  bool head_fits(const Response& response, Persistence persistence) const {
    return reusable_ && !response.has_made_values() && response.status == status_ && persistence == persistence_ &&
           response.body.size() == content_length_ &&
           std::equal(response.fields.begin(), response.fields.end(), fields_.begin(), fields_.end(), same_texts);
  }

  // Compared by its bytes: a small body costs less to compare than to copy.
  bool body_fits(const Body& body, bool with_body) const {
    if (with_body != body_in_text_) return false;
    if (!with_body) return true;
    const std::string_view last = std::string_view(text_).substr(head_size_);
    return last.size() == body.size() && last.starts_with(body.before) &&
           last.substr(body.before.size()).starts_with(body.inserted) && last.ends_with(body.after);
  }

  void make_head(const Response& response, Persistence persistence, std::string_view date) {
    char number[24];
    text_.clear();
    text_.append("HTTP/1.1 ");
    text_.append(number, std::to_chars(number, number + sizeof number, static_cast<unsigned>(response.status)).ptr);
    text_.push_back(' ');
    text_.append(boost::beast::http::obsolete_reason(response.status));
    text_.append("\r\n");
    for (const Field& field : response.fields) append_field(text_, field.name, field.value);
    if (has_content_length(response.status)) {
      append_field(text_, "content-length",
                   {number, std::to_chars(number, number + sizeof number, response.body.size()).ptr});
    }
    date_offset_ = text_.size() + std::string_view("date: ").size();
    date_size_ = date.size();
    append_field(text_, "date", date);
    if (persistence == Persistence::keep_alive_announced) append_field(text_, "connection", "keep-alive");
    if (persistence == Persistence::close) append_field(text_, "connection", "close");
    text_.append("\r\n");
    head_size_ = text_.size();
    body_in_text_ = false;

    reusable_ = !response.has_made_values();
    status_ = response.status;
    persistence_ = persistence;
    content_length_ = response.body.size();
    fields_ = response.fields;
  }

  void put_body(const Body& body, bool with_body) {
    text_.resize(head_size_);
    body_in_text_ = with_body;
    if (with_body) text_.append(body.before).append(body.inserted).append(body.after);
  }

  std::string text_;
  std::size_t head_size_ = 0;
  bool reusable_ = false;  // made, and from no value made for one answer
  std::size_t date_offset_ = 0;
  std::size_t date_size_ = 0;
  http::status status_{};
  Persistence persistence_{};
  std::size_t content_length_ = 0;
  decltype(Response::fields) fields_;
  bool body_in_text_ = false;
};

}  // namespace

AnswerFramer::Buffers AnswerFramer::frame_for_now(const Response& response, Persistence persistence, bool send_body) {
  thread_local AnswerCache answers;
  const Body& body = response.body;
  // A small body rides in the head's buffer, so the answer is one plain write.
  const bool body_inline = body.file == -1 && body.size() <= max_inline_body_bytes;
  const std::string_view text = answers.answer_for(response, persistence, send_body && body_inline);
  using boost::asio::buffer;
  if (!send_body || body_inline) return {buffer(text), {}, {}, {}};
  return {buffer(text), buffer(body.before), buffer(body.inserted), buffer(body.after)};
}

AnswerFramer::Buffers AnswerFramer::keep(const Buffers& framed) {
  answer_.assign(static_cast<const char*>(framed[0].data()), framed[0].size());
  Buffers kept = framed;
  kept[0] = boost::asio::buffer(answer_);
  return kept;
}

AnswerFramer::Buffers AnswerFramer::frame(const Response& response, Persistence persistence, bool send_body) {
  return keep(frame_for_now(response, persistence, send_body));
}

}  // namespace kelo::http
