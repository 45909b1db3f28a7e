#pragma once

// The dashboard page, joined from kelo_indexer_ui/page/ and compiled into the program at build time
// (page/join.cmake joins it, embed.cmake generates the definitions). Nothing is read from disk at
// run time.

#include <cstddef>
#include <string_view>

namespace kelo::ui {

// The page's bytes, exactly as joined; they live for the whole program.
std::string_view index_html_document() noexcept;

// Where the page's one "</head>" begins. The build fails unless the page holds it exactly once.
std::size_t index_html_head_end() noexcept;

}  // namespace kelo::ui
