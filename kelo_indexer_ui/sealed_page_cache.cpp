#include "kelo_indexer_ui/sealed_page_cache.hpp"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "kelo_indexer_ui/compression.hpp"
#include "kelo_indexer_ui/content_security_policy.hpp"
#include "kelo_indexer_ui/digest.hpp"
#include "kelo_indexer_ui/embedded_page.hpp"
#include "kelo_indexer_ui/sealed_memory_file.hpp"
#include "kelo_indexer_ui/static_files.hpp"

namespace kelo::ui {
namespace {

// A compressed form in its file, or nothing where it could not be made.
SealedForm compressed_form(const std::optional<std::string>& bytes) {
  SealedForm form;
  if (!bytes) return form;
  form.bytes = *bytes;
  form.etag = strong_etag({form.bytes});
  form.file = sealed_memory_file({form.bytes});
  return form;
}

// The kept pages: filled in order under the lock, each slot written once before it is published,
// and read without the lock up to the published count.
struct Store {
  std::mutex filling;
  std::array<std::unique_ptr<const SealedPage>, sealed_pages> pages;
  std::atomic<std::size_t> published{0};
};

Store& store() {
  // Never destroyed: answers refer to the pages' texts up to the process's last moment.
  static Store* const kept = new Store;
  return *kept;
}

const SealedPage* find(const Store& kept, std::size_t count, const std::string& base_path,
                       std::string_view frame_ancestors) {
  for (std::size_t i = 0; i < count; ++i) {
    const SealedPage& page = *kept.pages[i];
    if (page.base_path == base_path && page.frame_ancestors == frame_ancestors) return &page;
  }
  return nullptr;
}

}  // namespace

SealedPage page_for(const std::string& base_path, std::string_view frame_ancestors) {
  const std::string_view document = index_html_document();
  const std::size_t head_end = index_html_head_end();
  SealedPage page;
  page.base_path = base_path;
  page.frame_ancestors = frame_ancestors;
  page.snippet = base_path_snippet(BasePath{base_path});
  // The browser hashes the script's text, between its tags.
  constexpr std::size_t open = std::string_view("<script>").size(), close = std::string_view("</script>").size();
  page.policy = page_content_security_policy(
      sha256_source(std::string_view(page.snippet).substr(open, page.snippet.size() - open - close)), frame_ancestors);
  page.identity.etag = strong_etag({document.substr(0, head_end), page.snippet, document.substr(head_end)});
  return page;
}

const SealedPage* sealed_page(const std::string& base_path, std::string_view frame_ancestors) {
  Store& kept = store();
  if (const SealedPage* page = find(kept, kept.published.load(std::memory_order_acquire), base_path, frame_ancestors)) {
    return page;
  }
  const std::lock_guard lock(kept.filling);
  const std::size_t count = kept.published.load(std::memory_order_relaxed);
  // Another thread may have made it meanwhile.
  if (const SealedPage* page = find(kept, count, base_path, frame_ancestors)) return page;
  if (count == sealed_pages) return nullptr;

  auto page = std::make_unique<SealedPage>(page_for(base_path, frame_ancestors));
  const std::string_view document = index_html_document();
  const std::size_t head_end = index_html_head_end();
  const std::string whole =
      std::string(document.substr(0, head_end)) + page->snippet + std::string(document.substr(head_end));
  page->identity.file = sealed_memory_file({whole});
  page->brotli = compressed_form(brotli_compressed(whole));
  page->gzip = compressed_form(gzip_compressed(whole));
  kept.pages[count] = std::move(page);
  kept.published.store(count + 1, std::memory_order_release);
  return kept.pages[count].get();
}

}  // namespace kelo::ui
