/*
 * Unpacks brotli and gzip bodies held whole in memory, giving the text only if the input is
 * exactly one complete stream. Both decoders loop over a 64 KiB chunk, append what each step
 * produced, and judge the final status only after the library state is released.
 */
#include "test_support/content_decoding.hpp"

#include <zlib.h>
#include <brotli/decode.h>

#include <cstdint>

namespace kelo::test {

std::optional<std::string> brotli_decoded(std::string_view bytes) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  auto next_in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t available_in = bytes.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Input is handed over all at once, so a request for more of it means a truncated stream; it
  // ends the loop and fails the check below.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t chunk[65536];
    std::uint8_t* next_out = chunk;
    std::size_t available_out = sizeof chunk;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Whole: the stream ended, and nothing came after it.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::optional<std::string> gzip_decoded(std::string_view bytes) {
  z_stream stream{};
  // 15 is the largest window; adding 16 makes zlib accept only the gzip wrapper, not a bare zlib
  // one.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  int status = Z_OK;
  // A truncated stream cannot loop forever: once inflate can make no progress it returns
  // Z_BUF_ERROR.
  while (status == Z_OK) {
    char chunk[65536];
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace kelo::test
