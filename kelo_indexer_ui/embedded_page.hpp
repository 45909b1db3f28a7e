#pragma once

// The dashboard page, compiled into the program from kelo_indexer_ui/index.html at build time
// (embed.cmake generates the definitions). Nothing is read from disk at run time.

#include <cstddef>
#include <string_view>

namespace kelo::ui {

// The page's bytes, exactly as in the source file; they live for the whole program.
std::string_view index_html_document() noexcept;

// Where the page's one "</head>" begins. The build fails unless the page holds it exactly once.
std::size_t index_html_head_end() noexcept;

}  // namespace kelo::ui
