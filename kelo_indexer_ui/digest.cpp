#include "kelo_indexer_ui/digest.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <optional>

namespace kelo::ui {
namespace {

using Sha256 = std::array<unsigned char, 32>;

// Nothing only where OpenSSL could not allocate its context.
std::optional<Sha256> sha256(std::initializer_list<std::string_view> pieces) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  for (const std::string_view piece : pieces) {
    if (EVP_DigestUpdate(context.get(), piece.data(), piece.size()) != 1) return std::nullopt;
  }
  Sha256 digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1 || size != digest.size()) return std::nullopt;
  return digest;
}

}  // namespace

std::string strong_etag(std::initializer_list<std::string_view> pieces) {
  constexpr char hex[] = "0123456789abcdef";
  const auto digest = sha256(pieces);
  if (!digest) return {};
  std::string tag = "\"";
  for (std::size_t i = 0; i < 16; ++i) {
    tag += hex[(*digest)[i] >> 4];
    tag += hex[(*digest)[i] & 0xf];
  }
  tag += '"';
  return tag;
}

std::string sha256_source(std::string_view text) {
  const auto digest = sha256({text});
  if (!digest) return {};
  std::string encoded(4 * ((digest->size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest->data(), static_cast<int>(digest->size()));
  return "'sha256-" + encoded + "'";
}

}  // namespace kelo::ui
