#pragma once

// The Brotli and gzip forms of text the service makes at run time: the page, once per base path.
// The files compiled in are compressed at build time instead (precompress.py), with the same
// settings.

#include <optional>
#include <string>
#include <string_view>

namespace kelo::ui {

// Brotli at its highest quality, for text; nothing where the encoder failed.
std::optional<std::string> brotli_compressed(std::string_view text);

// gzip at its highest level, the header naming no file and no time; nothing where zlib failed.
std::optional<std::string> gzip_compressed(std::string_view text);

}  // namespace kelo::ui
