/*
 * Compresses a whole text in memory in one call, as Brotli or gzip: each function sizes its buffer
 * for the worst case, then cuts it to the bytes written.
 */
#include "kelo_indexer_ui/compression.hpp"

#include <zlib.h>
#include <brotli/encode.h>

#include <cstdint>

namespace kelo::ui {

std::optional<std::string> brotli_compressed(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  // Holds the room available on entry and the compressed length afterwards. The buffer is empty
  // when the bound does not fit a size_t, which the encoder reports as 0.
  std::size_t size = out.size();
  if (out.empty() || BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                           reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                           reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_TRUE) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::optional<std::string> gzip_compressed(std::string_view text) {
  z_stream stream{};
  // 15 + 16: the largest window, in a gzip wrapper whose header zlib leaves without name or time.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  // With this much room a single deflate call can take all input and write the trailer, so
  // anything but Z_STREAM_END below is a failure.
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace kelo::ui
