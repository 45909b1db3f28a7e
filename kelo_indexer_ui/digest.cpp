#include "kelo_indexer_ui/digest.hpp"

// OpenSSL's own SHA-256 functions, deprecated in favour of EVP's, are the ones that bring in
// SHA-256 alone: EVP_Digest brings in the whole provider machinery, which the shipped build,
// linked statically, would carry and the service would spend memory and start-up time on.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>

namespace kelo::ui {
namespace {

using Sha256 = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

Sha256 sha256(std::initializer_list<std::string_view> pieces) {
  SHA256_CTX context;
  SHA256_Init(&context);
  for (const std::string_view piece : pieces) SHA256_Update(&context, piece.data(), piece.size());
  Sha256 digest{};
  SHA256_Final(digest.data(), &context);
  return digest;
}

}  // namespace

std::string strong_etag(std::initializer_list<std::string_view> pieces) {
  constexpr char hex[] = "0123456789abcdef";
  const Sha256 digest = sha256(pieces);
  std::string tag = "\"";
  for (std::size_t i = 0; i < 16; ++i) {
    tag += hex[digest[i] >> 4];
    tag += hex[digest[i] & 0xf];
  }
  tag += '"';
  return tag;
}

std::string sha256_source(std::string_view text) {
  const Sha256 digest = sha256({text});
  std::string encoded(4 * ((digest.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest.data(), static_cast<int>(digest.size()));
  return "'sha256-" + encoded + "'";
}

}  // namespace kelo::ui
