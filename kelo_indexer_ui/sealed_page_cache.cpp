#include "kelo_indexer_ui/sealed_page_cache.hpp"

#include <vector>

#include "kelo_indexer_ui/sealed_memory_file.hpp"

namespace kelo::ui {

int sealed_page_file(const std::string& base_path, const http::Body& page) {
  struct Entry {
    std::string base_path;
    int file;
  };
  thread_local std::vector<Entry> files;
  for (const Entry& entry : files) {
    if (entry.base_path == base_path) return entry.file;
  }
  if (files.size() == sealed_pages_per_thread) return -1;
  const int fd = sealed_memory_file({page.before, page.inserted, page.after});
  if (fd < 0) return -1;
  files.push_back({base_path, fd});
  return fd;
}

}  // namespace kelo::ui
