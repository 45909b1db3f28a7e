#pragma once

// SHA-256 of the bytes the service sends, in the two spellings its headers use.

#include <initializer_list>
#include <string>
#include <string_view>

namespace kelo::ui {

// A strong entity tag for `pieces` back to back: a double quote, the first 32 hexadecimal digits
// of their SHA-256, a double quote. Different bytes get different tags.
std::string strong_etag(std::initializer_list<std::string_view> pieces);

// The content-security-policy source that allows the inline script or style `text`:
// 'sha256-' and the Base64 of its SHA-256, in single quotes.
std::string sha256_source(std::string_view text);

}  // namespace kelo::ui
