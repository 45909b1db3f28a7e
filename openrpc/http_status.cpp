#include "openrpc/http_status.hpp"

#include <boost/beast/http/status.hpp>

namespace kelo::rpc {

std::string http_status_text(unsigned code) {
  namespace http = boost::beast::http;
  std::string text = std::to_string(code);
  text += ' ';
  const http::status status = http::int_to_status(code);
  if (status == http::status::unknown) {
    text += "<unknown status code>";
  } else {
    text += http::obsolete_reason(status);
  }
  return text;
}

}  // namespace kelo::rpc
