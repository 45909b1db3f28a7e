#pragma once

// The parser of one request: Beast's reading of the HTTP/1.1 grammar, with the request built here.
// The head keeps at most a bounded number of fields, a chunked body's trailer as many, and the
// trailer's fields are counted and thrown away, never put beside the head's; the body is handed
// over as it is parsed, straight from the connection's buffer.

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional/optional.hpp>
#include <boost/system/error_code.hpp>

#include "http_server/message.hpp"

namespace kelo::http {

// Why the parser stopped where Beast's would go on.
enum class FieldCountError {
  head_fields = 1,     // the head has more fields than allowed
  trailer_fields = 2,  // the trailer of a chunked body has more fields than allowed
};

boost::system::error_code make_error_code(FieldCountError error);

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  // At most `max_fields` fields in the head, and as many in a trailer. The body goes to `body`
  // when it is not null, up to `max_body_bytes` (a larger one stops the parser with
  // `error::body_limit`), and is thrown away otherwise.
  RequestParser(std::size_t max_fields, std::string* body, std::size_t max_body_bytes);

  // The request line and the head's fields parsed so far.
  request_header<>& head() { return request_.base(); }
  const request_header<>& head() const { return request_.base(); }

  // Whether the head lets the connection stay open after the answer; a trailer has no say.
  bool head_keeps_alive() const { return request_.keep_alive(); }

 private:
  using string_view = boost::beast::string_view;
  using error_code = boost::beast::error_code;

  void on_request_impl(verb method, string_view method_text, string_view target, int version, error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code&) override {}  // a request parser reads no response
  void on_field_impl(field name, string_view name_text, string_view value, error_code& ec) override;
  void on_header_impl(error_code&) override { fields_ = 0; }  // the trailer counts afresh
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view bytes, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view bytes, error_code& ec) override;
  void on_finish_impl(error_code&) override {}

  boost::beast::http::request<boost::beast::http::empty_body> request_;  // the head alone
  std::size_t max_fields_;
  std::size_t fields_ = 0;  // of the head, then of the trailer
  std::string* body_;
  std::size_t max_body_bytes_;
};

}  // namespace kelo::http

template <>
struct boost::system::is_error_code_enum<kelo::http::FieldCountError> : std::true_type {};
