#pragma once

// The text of a response field line, its name or its value. The answer framer reuses the head it
// made last while the next answer's fields are the same texts at the same addresses, and only
// bytes that never change can be told apart by where they are. So a text is a constant, made at
// compile time from a string literal or another constant of static storage (a buffer that could
// change cannot be read then), or a lasting text: made at run time, but kept where it is,
// unchanged, until the process ends (a table filled once and never written again). A value made
// for one answer is the answer's own (Response::add_made), and the framer never reuses a head for
// such an answer or after one. A value formatted into a buffer that nothing owns cannot be made
// into a field text, instead of getting a stale head.

#include <cassert>
#include <string>
#include <string_view>

namespace kelo::http {

class FieldText {
 public:
  // Every byte is read, and none may end the line.
  consteval FieldText(std::string_view text) : text_(text) {
    if (!fits_on_a_line(text)) throw "a field text holds no line break";
  }
  consteval FieldText(const char* text) : FieldText(std::string_view(text)) {}
  FieldText(const std::string&) = delete;

  // `text` must stay where it is, unchanged, until the process ends, and hold no line break.
  static FieldText lasting(std::string_view text) noexcept { return FieldText(text, 0); }

  constexpr std::string_view view() const noexcept { return text_; }
  constexpr operator std::string_view() const noexcept { return text_; }

  friend constexpr bool operator==(FieldText text, std::string_view other) noexcept { return text.text_ == other; }

 private:
  friend struct Response;

  FieldText(std::string_view text, int) noexcept : text_(text) { assert(fits_on_a_line(text)); }

  static constexpr bool fits_on_a_line(std::string_view text) noexcept {
    return text.find_first_of("\r\n") == std::string_view::npos;
  }

  std::string_view text_;
};

}  // namespace kelo::http
