#pragma once

// The router's fallback: the compiled-in file table, the dashboard page answered with the
// external path prefix written into it, and the framework files under "/assets/".

#include <span>
#include <string>
#include <string_view>

#include "http_server/message.hpp"
#include "kelo_indexer_ui/embedded_assets.hpp"
#include "kelo_indexer_ui/request_context.hpp"

namespace kelo::ui {

// The file table: "index.html", the dashboard page, first; then the framework files, each named
// "assets/" and its path under third_party/ (framework_files()).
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

// The answer for the request target `target` (its query is ignored), whatever the method. "/",
// "/index.html" and the same with more leading slashes get the page (200, `content-type`
// "text/html", then `cache-control` "no-cache") with base_path_snippet() written in before
// "</head>"; the page's bytes are referenced, not copied, so only the snippet is built per request.
// "/assets/" and a framework file's path get that file (200, its media type, then `cache-control`
// "public, max-age=31536000, immutable": the path names the version), prepared once for the
// whole process. Every path that names no file of the table gets 404 with the body "Not found"
// and neither header. Never fails.
http::Response serve_static(const BasePath& base_path, std::string_view target);

}  // namespace kelo::ui
