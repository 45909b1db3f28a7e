/*
 * Takes Beast's callbacks as it parses a request: the request line and head fields go into
 * `request_`, body bytes into the caller's string. A callback that sets `ec` stops the parse,
 * which is how the bounds on fields and body take effect.
 */
#include "http_server/request_parser.hpp"

#include <boost/beast/http/error.hpp>

namespace kelo::http {
namespace {

class FieldCountCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "kelo.http.field_count"; }
  std::string message(int value) const override {
    switch (static_cast<FieldCountError>(value)) {
      case FieldCountError::head_fields: return "too many fields in the head";
      case FieldCountError::trailer_fields: return "too many fields in the trailer";
    }
    return "unknown field count error";
  }
};

}  // namespace

boost::system::error_code make_error_code(FieldCountError error) {
  // Categories compare by address, so every code must point at this one instance.
  static const FieldCountCategory category;
  return {static_cast<int>(error), category};
}

RequestParser::RequestParser(std::size_t max_fields, std::string* body, std::size_t max_body_bytes)
    : max_fields_(max_fields), body_(body), max_body_bytes_(max_body_bytes) {}

void RequestParser::on_request_impl(verb method, string_view method_text, string_view target, int version,
                                    error_code&) {
  request_.target(target);
  // Beast's `method` setter throws on `verb::unknown`, so an unrecognised method is kept as its
  // text.
  if (method != verb::unknown) {
    request_.method(method);
  } else {
    request_.method_string(method_text);
  }
  request_.version(version);
}

void RequestParser::on_field_impl(field name, string_view name_text, string_view value, error_code& ec) {
  // Counted before anything is kept, so that a head or a trailer over the bound stops the parser
  // at its first field too many.
  if (++fields_ > max_fields_) {
    ec = is_header_done() ? FieldCountError::trailer_fields : FieldCountError::head_fields;
    return;
  }
  if (is_header_done()) return;  // a trailer's field counts for nothing
  request_.insert(name, name_text, value);
}

std::size_t RequestParser::on_body_impl(string_view bytes, error_code& ec) {
  if (body_ == nullptr) return bytes.size();
  // Cannot wrap while the string starts within the bound: with a bound of 10 and 8 bytes held, 2
  // more fit, but 3 are refused and none is appended.
  if (bytes.size() > max_body_bytes_ - body_->size()) {
    ec = boost::beast::http::error::body_limit;
    return 0;
  }
  body_->append(bytes.data(), bytes.size());
  return bytes.size();
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view bytes, error_code& ec) {
  // Chunks share one string, so the bound covers their sum.
  return on_body_impl(bytes, ec);
}

}  // namespace kelo::http
