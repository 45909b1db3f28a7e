#pragma once

// The dashboard page with the snippet for one base path, kept in a sealed memory file so that the
// page goes out with one sendfile(2) instead of being copied through the process.
//
// Policy: each worker thread keeps the files of the first `sealed_pages_per_thread` base paths it
// meets, for the life of the process, and makes none for any later one. Behind its front proxy a
// service sees one base path or a few, so the files are made once and found without a lock; a
// peer that sends ever new prefixes cannot make it hold more than that many files per thread.

#include <cstddef>
#include <string>

#include "http_server/message.hpp"

namespace kelo::ui {

inline constexpr std::size_t sealed_pages_per_thread = 4;

// The file that holds `page` (the page for `base_path`, its three pieces back to back) on this
// thread, made on first use; -1 for a base path beyond the policy, or where no file could be made:
// those answers are written from memory, with the same bytes.
int sealed_page_file(const std::string& base_path, const http::Body& page);

}  // namespace kelo::ui
