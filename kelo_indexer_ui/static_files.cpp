#include "kelo_indexer_ui/static_files.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "common/ascii_case.hpp"
#include "kelo_indexer_ui/embedded_page.hpp"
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

// A framework file in a sealed memory file, made once for the whole process and shared by every
// thread (a send from it names its own offset); -1 where no file could be made.
int framework_file(const EmbeddedFile& file) {
  static const std::vector<int> files = [] {
    std::vector<int> fds;
    for (const EmbeddedFile& each : embedded_files()) {
      fds.push_back(each.name == page_name ? -1 : sealed_memory_file({each.content}));
    }
    return fds;
  }();
  return files[static_cast<std::size_t>(&file - embedded_files().data())];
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

http::Response serve_static(const BasePath& base_path, std::string_view target) {
  std::string_view name = target.substr(0, target.find('?'));
  name.remove_prefix(std::min(name.find_first_not_of('/'), name.size()));
  if (name.empty()) name = page_name;

  const EmbeddedFile* file = find_embedded_file(name);
  if (file == nullptr) return not_found();

  http::Response response;
  response.add("content-type", content_type_for(file->name));
  if (file->name == page_name) {
    // The stored halves are sent as they are; only the snippet between them is built here.
    const std::size_t head_end = index_html_head_end();
    response.add("cache-control", "no-cache");
    response.body =
        http::Body{file->content.substr(0, head_end), base_path_snippet(base_path), file->content.substr(head_end)};
    response.body.file = sealed_page_file(base_path.value, response.body);
  } else {
    response.add("cache-control", framework_file_caching);
    response.body.before = file->content;
    response.body.file = framework_file(*file);
  }
  return response;
}

}  // namespace kelo::ui
