#pragma once

#include <string_view>

namespace kelo::ui {

// KELO_INDEXER_UI_VERSION comes from the project version in CMake, so the documents, the command
// line and the package agree.
#define KELO_INDEXER_UI_SERVICE_NAME "kelo_indexer_ui"

inline constexpr std::string_view service_name = KELO_INDEXER_UI_SERVICE_NAME;
inline constexpr std::string_view service_version = KELO_INDEXER_UI_VERSION;

}  // namespace kelo::ui
