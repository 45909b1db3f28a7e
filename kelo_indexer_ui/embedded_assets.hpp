#pragma once

// The framework files that the page loads from the service when the CDN fails, compiled into the
// program from third_party/ at build time (embed.cmake generates the definitions).

#include <span>
#include <string_view>

namespace kelo::ui {

// One compiled-in file; both views live for the whole program.
struct EmbeddedFile {
  std::string_view name;
  std::string_view content;
};

// The files listed in CMakeLists.txt, each named "assets/" and its path under third_party/, with
// the file's bytes exactly as they are there.
std::span<const EmbeddedFile> framework_files() noexcept;

}  // namespace kelo::ui
