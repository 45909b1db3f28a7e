#include "kelo_indexer_ui/static_files.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "common/ascii_case.hpp"
#include "kelo_indexer_ui/content_coding.hpp"
#include "kelo_indexer_ui/embedded_page.hpp"
#include "kelo_indexer_ui/entity_tag.hpp"
#include "kelo_indexer_ui/sealed_memory_file.hpp"
#include "kelo_indexer_ui/sealed_page_cache.hpp"

namespace kelo::ui {

namespace {

constexpr std::string_view page_name = "index.html";
// A framework file's path names its version, so a browser may keep it for good.
constexpr std::string_view framework_file_caching = "public, max-age=31536000, immutable";

struct MediaType {
  std::string_view extension;
  http::FieldText type;
};

// Only what a compiled-in web asset could plausibly be.
constexpr std::array<MediaType, 18> media_types{{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"css", "text/css"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"txt", "text/plain"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"wasm", "application/wasm"},
}};

// A framework file's form in a sealed memory file, made once for the whole process and shared by
// every thread (a send from it names its own offset); -1 where no file could be made.
int framework_file(const EmbeddedFile& file, ContentCoding coding) {
  static const std::vector<std::array<int, 3>> files = [] {
    std::vector<std::array<int, 3>> fds;
    for (const EmbeddedFile& each : embedded_files()) {
      const auto sealed = [&](std::string_view bytes) {
        return each.name == page_name || bytes.empty() ? -1 : sealed_memory_file({bytes});
      };
      fds.push_back({sealed(each.content), sealed(each.brotli.bytes), sealed(each.gzip.bytes)});
    }
    return fds;
  }();
  return files[static_cast<std::size_t>(&file - embedded_files().data())][static_cast<std::size_t>(coding)];
}

// What an answer's fields say of the form it sends.
struct Representation {
  http::FieldText content_type;
  http::FieldText cache_control;
  std::string_view etag;     // empty: none could be made
  bool etag_lasting = true;  // false: made for this answer
  ContentCoding coding = ContentCoding::identity;
  bool varies = false;  // the file has compressed forms
};

// The status, and the fields up to `x-content-type-options`, in order; true for a 304, which
// leaves out `content-type` and `content-encoding`.
bool begin_answer(http::Response& response, const Representation& representation,
                  const boost::beast::http::request_header<>& head) {
  const bool conditional = head.method() == http::verb::get || head.method() == http::verb::head;
  const bool not_modified = conditional && if_none_match_names(head, representation.etag);
  if (not_modified) {
    response.status = http::status::not_modified;
  } else {
    response.add("content-type", representation.content_type);
  }
  response.add("cache-control", representation.cache_control);
  if (!representation.etag.empty() && representation.etag_lasting) {
    response.add("etag", http::FieldText::lasting(representation.etag));
  } else if (!representation.etag.empty()) {
    response.add_made("etag", std::string(representation.etag));
  }
  if (!not_modified && representation.coding != ContentCoding::identity) {
    response.add("content-encoding", content_coding_name(representation.coding));
  }
  if (representation.varies) response.add("vary", "accept-encoding");
  response.add("x-content-type-options", "nosniff");
  return not_modified;
}

http::Response framework_answer(const EmbeddedFile& file, const boost::beast::http::request_header<>& head) {
  const ContentCoding coding = choose_content_coding(head, {!file.brotli.bytes.empty(), !file.gzip.bytes.empty()});
  const EncodedForm form = coding == ContentCoding::brotli ? file.brotli
                           : coding == ContentCoding::gzip ? file.gzip
                                                           : EncodedForm{file.content, file.etag};
  http::Response response;
  const bool varies = !file.brotli.bytes.empty() || !file.gzip.bytes.empty();
  if (begin_answer(response, {content_type_for(file.name), framework_file_caching, form.etag, true, coding, varies},
                   head)) {
    return response;
  }
  response.body.before = form.bytes;
  response.body.file = framework_file(file, coding);
  return response;
}

// The page for a kept base path, every text of it lasting, or for one beyond the policy, whose
// texts are made for this answer alone and which goes out as it is, from memory.
http::Response page_answer(const BasePath& base_path, const boost::beast::http::request_header<>& head,
                           const PageSettings& settings) {
  const std::string_view document = index_html_document();
  const std::size_t head_end = index_html_head_end();
  const SealedPage* kept = sealed_page(base_path.value, settings.frame_ancestors);
  const SealedPage made = kept != nullptr ? SealedPage{} : page_for(base_path.value, settings.frame_ancestors);
  const SealedPage& page = kept != nullptr ? *kept : made;

  const bool varies = !page.brotli.bytes.empty() || !page.gzip.bytes.empty();
  const ContentCoding coding = choose_content_coding(head, {!page.brotli.bytes.empty(), !page.gzip.bytes.empty()});
  const SealedForm& form = coding == ContentCoding::brotli ? page.brotli
                           : coding == ContentCoding::gzip ? page.gzip
                                                           : page.identity;
  http::Response response;
  // Beyond the policy nothing is compressed, so the answer is identity whatever the request accepts.
  const bool not_modified =
      begin_answer(response, {"text/html", "no-cache", form.etag, kept != nullptr, coding, varies}, head);
  if (kept != nullptr) {
    response.add("content-security-policy", http::FieldText::lasting(page.policy));
  } else {
    response.add_made("content-security-policy", page.policy);
  }
  response.add("referrer-policy", "same-origin");
  if (not_modified) return response;
  if (coding == ContentCoding::identity) {
    // The stored halves are sent as they are; only the snippet between them is copied here.
    response.body = http::Body{document.substr(0, head_end), page.snippet, document.substr(head_end)};
  } else {
    response.body.before = form.bytes;
  }
  response.body.file = form.file;
  return response;
}

http::Response not_found() {
  http::Response response;
  response.status = http::status::not_found;
  response.body.before = "Not found";
  return response;
}

}  // namespace

std::span<const EmbeddedFile> embedded_files() noexcept {
  // Built on first use: the files' bytes come from other translation units.
  static const std::vector<EmbeddedFile> files = [] {
    std::vector<EmbeddedFile> all{{page_name, index_html_document()}};
    const auto framework = framework_files();
    all.insert(all.end(), framework.begin(), framework.end());
    return all;
  }();
  return files;
}

const EmbeddedFile* find_embedded_file(std::string_view name) noexcept {
  const auto same_name = [name](const EmbeddedFile& file) {
    return std::equal(name.begin(), name.end(), file.name.begin(), file.name.end(),
                      [](char wanted, char stored) { return (wanted == '\\' ? '/' : wanted) == stored; });
  };
  const auto files = embedded_files();
  const auto it = std::find_if(files.begin(), files.end(), same_name);
  return it == files.end() ? nullptr : &*it;
}

http::FieldText content_type_for(std::string_view name) noexcept {
  const auto last_component = name.substr(name.find_last_of('/') + 1);
  const auto dot = last_component.find_last_of('.');
  if (dot != std::string_view::npos) {
    const auto extension = last_component.substr(dot + 1);
    for (const MediaType& media_type : media_types) {
      if (ascii_iequals(media_type.extension, extension)) return media_type.type;
    }
  }
  return "application/octet-stream";
}

std::string javascript_string_content(std::string_view text) {
  std::string written;
  written.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\': written += "\\\\"; break;
      case '"': written += "\\\""; break;
      case '<': written += "\\u003C"; break;
      default: written += c;
    }
  }
  return written;
}

std::string base_path_snippet(const BasePath& base_path) {
  constexpr std::string_view open = "<script>window.BASE_PATH=\"";
  constexpr std::string_view close = "\";</script>";
  const std::string written = javascript_string_content(base_path.value);
  std::string snippet;
  snippet.reserve(open.size() + written.size() + close.size());
  snippet.append(open).append(written).append(close);
  return snippet;
}

http::Response serve_static(const BasePath& base_path, const boost::beast::http::request_header<>& head,
                            const PageSettings& settings) {
  const std::string_view target = head.target();
  std::string_view name = target.substr(0, target.find('?'));
  name.remove_prefix(std::min(name.find_first_not_of('/'), name.size()));
  if (name.empty()) name = page_name;

  const EmbeddedFile* file = find_embedded_file(name);
  if (file == nullptr) return not_found();
  if (file->name == page_name) return page_answer(base_path, head, settings);
  return framework_answer(*file, head);
}

}  // namespace kelo::ui
