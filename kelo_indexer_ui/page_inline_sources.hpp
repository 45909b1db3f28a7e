#pragma once

// What the dashboard page runs and styles inline, as content-security-policy hash sources, each
// list the distinct hashes in the page's order separated by blanks; empty where the page has none.
// Generated at build time from the joined page (page/inline_hashes.py), which also fails the build
// for an inline handler or style attribute the policy does not allow.

#include <string_view>

namespace kelo::ui {

struct PageInlineSources {
  std::string_view scripts;           // the script elements without src
  std::string_view handlers;          // the event-handler attributes (onclick="...")
  std::string_view styles;            // the style elements
  std::string_view style_attributes;  // the style attributes
};

extern const PageInlineSources page_inline_sources;

}  // namespace kelo::ui
