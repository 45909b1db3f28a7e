#pragma once

// The framework files the page loads from the service, compiled into the program at build time
// (embed.cmake generates the definitions): Bootstrap's style sheet and bundle as vendored in
// third_party/, and the icon style sheet and font cut down to the page's icons
// (page/subset_icons.py), each text file with its Brotli and gzip forms made by the build.

#include <span>
#include <string_view>

#include "http_server/field_text.hpp"

namespace kelo::ui {

// One compressed form of a file: its bytes and their strong entity tag. Empty bytes: the file has
// no such form.
struct EncodedForm {
  std::string_view bytes;
  http::FieldText etag = "";
};

// One compiled-in file; its views live for the whole program. `etag` is the tag of `content`
// (the page's own, which differs per base path, is made when it is served).
struct EmbeddedFile {
  std::string_view name;
  std::string_view content;
  http::FieldText etag = "";
  EncodedForm brotli{};
  EncodedForm gzip{};
};

// The files listed in CMakeLists.txt, each named "assets/" and the path it is served under.
std::span<const EmbeddedFile> framework_files() noexcept;

}  // namespace kelo::ui
