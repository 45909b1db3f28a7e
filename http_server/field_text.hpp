#pragma once

// The text of a response field line, its name or its value. It can be made only from a constant:
// the answer framer reuses the head it made last while the next answer's fields are the same texts
// at the same addresses, and only bytes that never change can be told apart by where they are. A
// value formatted into a buffer at run time would not compile here, instead of getting a stale head.

#include <string>
#include <string_view>

namespace kelo::http {

class FieldText {
 public:
  // At compile time only, so from a string literal or another constant of static storage: a
  // buffer that could change cannot be read then. Every byte is read, and none may end the line.
  consteval FieldText(std::string_view text) : text_(text) {
    for (const char c : text) {
      if (c == '\r' || c == '\n') throw "a field text holds no line break";
    }
  }
  consteval FieldText(const char* text) : FieldText(std::string_view(text)) {}
  FieldText(const std::string&) = delete;

  constexpr std::string_view view() const noexcept { return text_; }
  constexpr operator std::string_view() const noexcept { return text_; }

  friend constexpr bool operator==(FieldText text, std::string_view other) noexcept { return text.text_ == other; }

 private:
  std::string_view text_;
};

}  // namespace kelo::http
