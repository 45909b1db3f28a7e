#pragma once

// The router's fallback: the compiled-in file table, the dashboard page answered with the
// external path prefix written into it, and the framework files under "/assets/", each in the
// form the request accepts, with its validator, and the page with the policy that locks it down.

#include <span>
#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>

#include "http_server/message.hpp"
#include "kelo_indexer_ui/content_security_policy.hpp"
#include "kelo_indexer_ui/embedded_assets.hpp"
#include "kelo_indexer_ui/request_context.hpp"

namespace kelo::ui {

// The file table: "index.html", the dashboard page, first; then the framework files, each named
// "assets/" and the path it is served under (framework_files()).
std::span<const EmbeddedFile> embedded_files() noexcept;

// The entry whose name equals `name` byte for byte, case included, once every backslash in `name`
// is read as "/"; null when there is none.
const EmbeddedFile* find_embedded_file(std::string_view name) noexcept;

// The media type for the extension of `name` (the text after the last "." of its last path
// component), "application/octet-stream" when the extension is missing or unknown.
http::FieldText content_type_for(std::string_view name) noexcept;

// `text` written as the content of a JavaScript string literal: backslash and double quote are
// escaped and "<" becomes \u003C, so the literal can close neither the string nor the script
// element; every other byte stays as it is.
std::string javascript_string_content(std::string_view text);

// The script element written into the page before "</head>":
// <script>window.BASE_PATH="…";</script>, 37 characters around the escaped base path.
std::string base_path_snippet(const BasePath& base_path);

// What serving the page takes from the service's settings.
struct PageSettings {
  // Who may frame the page: a frame_ancestors_list().
  std::string frame_ancestors{default_frame_ancestors};
};

// The answer for the request `head`, whatever the method: its target (the query is ignored), and
// its `accept-encoding` and `if-none-match`.
//
// "/", "/index.html" and the same with more leading slashes get the page (200, `content-type`
// "text/html", then `cache-control` "no-cache") with base_path_snippet() written in before
// "</head>". "/assets/" and a framework file's path get that file (200, its media type, then
// `cache-control` "public, max-age=31536000, immutable": the path names the version). Either
// comes as the request accepts it (choose_content_coding: Brotli or gzip where the file has those
// forms, with `content-encoding`), with `etag`, the strong tag of the bytes sent, `vary:
// accept-encoding` where the file has forms, and `x-content-type-options: nosniff`; the page also
// with its `content-security-policy` (page_content_security_policy, for `settings`) and
// `referrer-policy: same-origin`. A GET or HEAD whose `if-none-match` names the tag gets 304 with
// the same fields less `content-type` and `content-encoding`, and no body.
//
// Every path that names no file of the table gets 404 with the body "Not found" and none of those
// fields. Nothing is copied per request but the snippet; the page's forms are kept per base path
// (sealed_page), the framework files' for the whole process. Never fails.
http::Response serve_static(const BasePath& base_path, const boost::beast::http::request_header<>& head,
                            const PageSettings& settings);

}  // namespace kelo::ui
