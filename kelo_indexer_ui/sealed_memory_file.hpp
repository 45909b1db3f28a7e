#pragma once

// Bytes in a sealed anonymous memory file, so that answers can be sent from the file (see
// http::Body::file) and nothing can change the bytes once answers refer to them.

#include <initializer_list>
#include <string_view>

namespace kelo::ui {

// `pieces`, back to back, in a new sealed memory file; -1 where the system offers no such file.
// The file stays open for the life of the process.
int sealed_memory_file(std::initializer_list<std::string_view> pieces);

}  // namespace kelo::ui
