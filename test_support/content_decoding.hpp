#pragma once

// The bytes behind a compressed answer's body, decoded with the libraries browsers use, so that
// a test compares what a browser would read.

#include <optional>
#include <string>
#include <string_view>

namespace kelo::test {

// Nothing where `bytes` is not one whole, valid stream of the coding.
std::optional<std::string> brotli_decoded(std::string_view bytes);
std::optional<std::string> gzip_decoded(std::string_view bytes);

}  // namespace kelo::test
