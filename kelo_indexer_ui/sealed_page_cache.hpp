#pragma once

// The dashboard page for one base path in every form it is sent in, made once and kept: the page
// with the snippet written in, its Brotli and gzip forms, each in a sealed memory file so that it
// goes out with one sendfile(2) instead of being copied through the process, each with its strong
// entity tag, and the content-security-policy that allows the snippet.
//
// Policy: the process keeps the pages of the first `sealed_pages` base paths it meets (with each
// frame-ancestors value it is asked for), for the rest of its life, and makes none for any later
// one. Behind its front proxy a service sees one base path or a few, so the forms are made once,
// and found again without a lock; a peer that sends ever new prefixes cannot make it hold, or
// compress, more than that many.

#include <cstddef>
#include <string>
#include <string_view>

#include "http_server/field_text.hpp"

namespace kelo::ui {

inline constexpr std::size_t sealed_pages = 8;

// One form of the page: the bytes sent (for identity the document's halves with the snippet
// between them, which the answer references instead), the file that holds them (-1 where none
// could be made: the answer is then written from memory, with the same bytes) and their tag.
struct SealedForm {
  std::string bytes;
  int file = -1;
  std::string etag;
};

struct SealedPage {
  std::string base_path;
  std::string frame_ancestors;
  std::string snippet;  // base_path_snippet(): <script>window.BASE_PATH="…";</script>
  std::string policy;   // the page's content-security-policy
  SealedForm identity;
  // Empty bytes where the form could not be made; the answer is then another form.
  SealedForm brotli;
  SealedForm gzip;
};

// What the page is made of; so the tests, the sealed pages and the pages beyond the policy are
// built alike. Every text of a SealedPage but the compressed bytes.
SealedPage page_for(const std::string& base_path, std::string_view frame_ancestors);

// The kept page for `base_path` with `frame_ancestors`, made and compressed on first use (the
// first request for a new base path waits for that); null for one beyond the policy. A kept page
// never changes and is never freed, so its texts may be lasting field texts (http::FieldText).
const SealedPage* sealed_page(const std::string& base_path, std::string_view frame_ancestors);

}  // namespace kelo::ui
