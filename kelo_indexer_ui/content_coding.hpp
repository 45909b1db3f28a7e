#pragma once

// Which form of a file an answer carries, by what the request's `accept-encoding` accepts.

#include <boost/beast/http/fields.hpp>

#include "http_server/field_text.hpp"

namespace kelo::ui {

enum class ContentCoding { identity, brotli, gzip };

// The forms a file has besides its own bytes.
struct OfferedCodings {
  bool brotli = false;
  bool gzip = false;
};

// The `content-encoding` value of a coding: "br" or "gzip"; empty for identity, which is not said.
http::FieldText content_coding_name(ContentCoding coding) noexcept;

// The coding to send, read from every `accept-encoding` line of `headers` together: the offered
// coding (identity always) with the highest weight above 0, ties going to the smaller form (br,
// then gzip, then identity). A coding the header names has its own weight ("x-gzip" is gzip); one it
// does not name has the weight of "*" if it names that, and otherwise 0, except identity, which
// stays acceptable, behind every coding named with a weight, unless "identity;q=0", or "*;q=0"
// without identity, excludes it. Names and "q"
// are read without regard to case; an entry whose weight is not a valid q-value counts for nothing.
// No header: identity. Where nothing offered is acceptable the answer is identity all the same.
ContentCoding choose_content_coding(const boost::beast::http::fields& headers, OfferedCodings offered);

}  // namespace kelo::ui
