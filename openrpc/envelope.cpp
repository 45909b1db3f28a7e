#include "openrpc/envelope.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <vector>

namespace kelo::rpc {
namespace {

using Json = nlohmann::json;

// Tracks member names while the reader builds the document. nlohmann keeps the last of two equal
// members without a word, so duplicates are caught here, in the envelope and in its error object;
// values under `result` and `data` are free JSON and keep the reader's rule.
class DuplicateMemberCheck {
 public:
  bool operator()(int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: {
        const bool envelope = frames_.empty();
        const bool error_object = frames_.size() == 1 && frames_.back().checked && frames_.back().last_key == "error";
        frames_.push_back(Frame{envelope || error_object, envelope, {}, {}});
        break;
      }
      case Json::parse_event_t::array_start: frames_.push_back(Frame{false, false, {}, {}}); break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!frames_.empty()) frames_.pop_back();
        break;
      case Json::parse_event_t::key: {
        Frame& frame = frames_.back();
        frame.last_key = parsed.get<std::string>();
        if (frame.checked && !frame.keys.insert(frame.last_key).second && duplicate_.empty()) {
          duplicate_ = "duplicate member \"" + frame.last_key + "\"" + (frame.envelope ? "" : " in the error object");
        }
        break;
      }
      case Json::parse_event_t::value: break;
    }
    return true;
  }

  // Empty when every checked member occurred once.
  const std::string& duplicate() const noexcept { return duplicate_; }

 private:
  struct Frame {
    bool checked;
    bool envelope;
    std::set<std::string> keys;
    std::string last_key;
  };
  std::vector<Frame> frames_;
  std::string duplicate_;
};

OpenRpcError unreadable(std::string_view reason) {
  return OpenRpcError::deserialization("Failed to parse response: " + std::string(reason));
}

// Where `offset` lies, as the reader says it: "line L, column C", both from 1.
std::string position_of(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const std::size_t last_break = before.rfind('\n');
  const std::size_t line_start = last_break == std::string_view::npos ? 0 : last_break + 1;
  return "line " + std::to_string(1 + std::count(before.begin(), before.end(), '\n')) + ", column " +
         std::to_string(offset - line_start + 1);
}

// Only JSON white space may surround the value, but the reader skips a leading byte-order mark and
// takes a NUL byte for the end of the text, whatever follows it. Empty when neither is there.
std::string outside_json_text(std::string_view text) {
  constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  if (text.starts_with(byte_order_mark)) {
    return "parse error at line 1, column 1: a byte-order mark is not JSON white space";
  }
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return "parse error at " + position_of(text, nul) + ": a NUL byte is not JSON";
  }
  return {};
}

const Json* find_member(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Null stands for absent wherever a member is optional.
Json* find_optional(Json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::optional<std::uint64_t> as_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // The reader stores only negative integers (and -0) as signed.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<std::int64_t> as_i64(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(unsigned_value);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// Moves `data` out of `object`: free JSON is never copied, as copying is recursive and a deeply
// nested reply would exhaust the stack.
Result<JsonRpcError> read_error_object(Json& object) {
  if (!object.is_object()) return unreadable("member \"error\" must be an object");

  const Json* code = find_member(object, "code");
  if (code == nullptr) return unreadable("missing member \"code\" in the error object");
  const std::optional<std::int64_t> code_value = as_i64(*code);
  if (!code_value) {
    return unreadable("member \"code\" of the error object must be an integer that fits in 64 bits");
  }

  const Json* message = find_member(object, "message");
  if (message == nullptr) return unreadable("missing member \"message\" in the error object");
  if (!message->is_string()) {
    return unreadable("member \"message\" of the error object must be a string");
  }

  JsonRpcError error;
  error.code = *code_value;
  error.message = message->get<std::string>();
  if (Json* data = find_optional(object, "data")) error.data = std::move(*data);
  return error;
}

}  // namespace

Result<JsonRpcResponse> read_rpc_response(std::string_view text) {
  if (const std::string fault = outside_json_text(text); !fault.empty()) return unreadable(fault);
  Json document;
  DuplicateMemberCheck check;
  try {
    // The callback is taken by value; keep the state here through a reference.
    document = Json::parse(
        text, [&check](int depth, Json::parse_event_t event, Json& parsed) { return check(depth, event, parsed); });
  } catch (const Json::exception& error) {
    return unreadable(error.what());
  }
  if (!check.duplicate().empty()) return unreadable(check.duplicate());
  if (!document.is_object()) return unreadable("the response must be a JSON object");

  const Json* jsonrpc = find_member(document, "jsonrpc");
  if (jsonrpc == nullptr) return unreadable("missing member \"jsonrpc\"");
  if (!jsonrpc->is_string()) return unreadable("member \"jsonrpc\" must be a string");

  const Json* id = find_member(document, "id");
  if (id == nullptr) return unreadable("missing member \"id\"");
  const std::optional<std::uint64_t> id_value = as_u64(*id);
  if (!id_value) {
    return unreadable("member \"id\" must be a non-negative integer that fits in 64 bits");
  }

  JsonRpcResponse response;
  response.jsonrpc = jsonrpc->get<std::string>();
  response.id = *id_value;
  if (Json* result = find_optional(document, "result")) response.result = std::move(*result);
  if (Json* error = find_optional(document, "error")) {
    Result<JsonRpcError> error_object = read_error_object(*error);
    if (!error_object) return std::move(error_object).error();
    response.error = std::move(*error_object);
  }
  return response;
}

}  // namespace kelo::rpc
