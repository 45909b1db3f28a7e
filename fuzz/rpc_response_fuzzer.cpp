// Reading a JSON-RPC reply from any text. The outcome must be the one the reply's form calls for:
// unreadable text never yields a result, and a readable reply yields its error, its missing result
// or its result, whatever the peer sent. Read both as free JSON and as the process manager's
// `logs.insert` result, the one result type this system reads.
//
// Input: the reply's body text.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.hpp"
#include "kelo_proc_sdk/openrpc_client.hpp"
#include "openrpc/envelope.hpp"

namespace {

using kelo::rpc::OpenRpcError;
using nlohmann::json;

// Counts member names, repeated ones included, of the top-level object and of the object that is
// the value of its "error" member; the parsed document keeps only one of each name.
class MemberNames final : public nlohmann::json_sax<json> {
 public:
  std::size_t envelope = 0;
  std::size_t error_object = 0;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (depth_ == 1) {
      ++envelope;
      envelope_member_ = name;
    } else if (depth_ == 2 && inside_error_) {
      ++error_object;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool open(bool object) {
    ++depth_;
    if (depth_ == 2) inside_error_ = object && envelope_member_ == "error";
    return true;
  }
  bool close() {
    if (--depth_ < 2) inside_error_ = false;
    return true;
  }

  int depth_ = 0;
  bool inside_error_ = false;
  std::string envelope_member_;
};

enum class Form { unreadable, error, no_result, result };

struct Reply {
  Form form = Form::unreadable;
  json document;
};

bool is_u64(const json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

bool is_i64(const json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  return value.is_number_integer();
}

bool has(const json& object, const char* name) { return object.contains(name); }

bool present(const json& object, const char* name) { return has(object, name) && !object.at(name).is_null(); }

// The form of the reply by the envelope's rules: one JSON object with only JSON white space around
// it (the reader alone would skip a leading byte-order mark and stop at a NUL byte), no member
// twice, `jsonrpc` a string, `id` a non-negative 64-bit integer, and an `error`, when not null, an
// object with an integer `code` and a string `message`.
Reply reply_form(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return {};
  MemberNames names;
  if (!json::sax_parse(text, &names)) return {};
  Reply reply{Form::unreadable, json::parse(text, nullptr, false)};
  const json& document = reply.document;
  if (document.is_discarded() || !document.is_object() || names.envelope != document.size()) return reply;
  if (!has(document, "jsonrpc") || !document.at("jsonrpc").is_string()) return reply;
  if (!has(document, "id") || !is_u64(document.at("id"))) return reply;
  if (present(document, "error")) {
    const json& error = document.at("error");
    if (!error.is_object() || names.error_object != error.size()) return reply;
    if (!has(error, "code") || !is_i64(error.at("code"))) return reply;
    if (!has(error, "message") || !error.at("message").is_string()) return reply;
    reply.form = Form::error;
  } else {
    reply.form = present(document, "result") ? Form::result : Form::no_result;
  }
  return reply;
}

// What every result type shares: an unreadable reply, an error object and a missing result.
template <class R>
void check_common_outcome(const Reply& reply, const kelo::rpc::Result<R>& outcome) {
  switch (reply.form) {
    case Form::unreadable:
      KELO_FUZZ_CHECK(!outcome.has_value());
      KELO_FUZZ_CHECK(outcome.error().kind() == OpenRpcError::Kind::Deserialization);
      KELO_FUZZ_CHECK(outcome.error().message().starts_with("Failed to parse response: "));
      break;
    case Form::error: {
      KELO_FUZZ_CHECK(!outcome.has_value());
      const auto* rpc = outcome.error().template get_if<OpenRpcError::Rpc>();
      KELO_FUZZ_CHECK(rpc != nullptr);
      const json& error = reply.document.at("error");
      KELO_FUZZ_CHECK(rpc->code == error.at("code").template get<std::int64_t>());
      KELO_FUZZ_CHECK(rpc->message == error.at("message").template get<std::string>());
      KELO_FUZZ_CHECK(rpc->data.has_value() == present(error, "data"));
      if (rpc->data) KELO_FUZZ_CHECK(*rpc->data == error.at("data"));
      break;
    }
    case Form::no_result:
      KELO_FUZZ_CHECK(!outcome.has_value());
      KELO_FUZZ_CHECK(outcome.error().kind() == OpenRpcError::Kind::InvalidResponse);
      KELO_FUZZ_CHECK(outcome.error().message() == "Response contains neither result nor error");
      break;
    case Form::result: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Reply reply = reply_form(text);

  // Any JSON value is a result of type json: a result-carrying reply yields exactly its result.
  const auto as_json = kelo::rpc::parse_rpc_response<json>(text);
  check_common_outcome(reply, as_json);
  if (reply.form == Form::result) {
    KELO_FUZZ_CHECK(as_json.has_value());
    KELO_FUZZ_CHECK(*as_json == reply.document.at("result"));
  }

  // A result of the wrong shape is refused whole, never read in part.
  const auto as_output = kelo::rpc::parse_rpc_response<kelo::proc::LogsInsertOutput>(text);
  check_common_outcome(reply, as_output);
  if (reply.form == Form::result) {
    const json& result = reply.document.at("result");
    if (as_output.has_value()) {
      KELO_FUZZ_CHECK(result.is_object());
      KELO_FUZZ_CHECK(as_output->logid.has_value() == present(result, "logid"));
      if (as_output->logid) KELO_FUZZ_CHECK(*as_output->logid == result.at("logid").get<std::int64_t>());
    } else {
      KELO_FUZZ_CHECK(as_output.error().kind() == OpenRpcError::Kind::Deserialization);
      KELO_FUZZ_CHECK(as_output.error().message().starts_with("Failed to deserialize result: "));
    }
  }
  return 0;
}
