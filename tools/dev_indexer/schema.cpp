/*
 * Checks the schema a caller sends and turns JSON values into what SQLite stores for each field
 * type. parse_schema accepts a type only if field_types lists it, so to_sql meets known type names
 * in the fields that come from there. The two report trouble differently: a bad schema fails the
 * call with invalid_params, while a value that does not fit its field comes back as nullopt and
 * the caller decides what to say.
 */
#include "tools/dev_indexer/schema.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace kelo::dev_indexer {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool valid_field_name(const std::string& name) {
  // The empty test has to come first: all_of accepts an empty range, and the next line reads
  // name[0].
  if (name.empty() || name.size() > 64) return false;
  if (name[0] >= '0' && name[0] <= '9') return false;
  return std::all_of(name.begin(), name.end(), is_name_char);
}

const std::set<std::string>& field_types() {
  static const std::set<std::string> types{"text", "str", "u64", "i64", "f64", "date", "bytes", "json", "bool", "ip"};
  return types;
}

std::vector<Field> parse_schema(const json& schema) {
  if (!schema.is_object()) fail(invalid_params, "Invalid schema: must be an object with a fields array");
  const auto it = schema.find("fields");
  if (it == schema.end() || !it->is_array()) fail(invalid_params, "Invalid schema: fields must be an array");
  if (it->empty()) fail(invalid_params, "Invalid schema: fields must not be empty");
  std::vector<Field> fields;
  std::set<std::string> seen;
  for (const json& item : *it) {
    if (!item.is_object()) fail(invalid_params, "Invalid schema: each field must be an object");
    const auto name = item.find("name");
    if (name == item.end() || !name->is_string()) fail(invalid_params, "Invalid schema: a field has no name");
    Field field;
    field.name = name->get<std::string>();
    if (!valid_field_name(field.name)) {
      fail(invalid_params, "Invalid schema: field name " + json(field.name).dump() +
                               " must be a letter or \"_\" then up to 63 letters, digits or \"_\"");
    }
    if (!seen.insert(field.name).second) fail(invalid_params, "Invalid schema: duplicate field " + field.name);
    // `field_type` is a second spelling, looked up when `type` is absent or an empty string. A
    // `type` of another kind, such as 5, does not fall back and is refused below.
    auto type = item.find("type");
    if (type == item.end() || (type->is_string() && type->get<std::string>().empty())) type = item.find("field_type");
    if (type == item.end() || !type->is_string())
      fail(invalid_params, "Invalid schema: field " + field.name + " has no type");
    field.type = type->get<std::string>();
    if (!field_types().contains(field.type)) {
      fail(invalid_params, "Invalid schema: unknown type " + json(field.type).dump() + " of field " + field.name);
    }
    // Pairing each key with a pointer to its flag lets one loop check and set all three. An absent
    // key keeps the default from Field; an explicit null is refused, as it is not a boolean.
    for (auto [key, flag] : {std::pair{"stored", &field.stored}, {"indexed", &field.indexed}, {"fast", &field.fast}}) {
      const auto value = item.find(key);
      if (value == item.end()) continue;
      if (!value->is_boolean())
        fail(invalid_params, std::string("Invalid schema: ") + key + " of field " + field.name + " must be a boolean");
      *flag = value->get<bool>();
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

std::optional<std::int64_t> parse_integer(const std::string& text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so "42x" gives 42 without an error;
  // comparing `end` with the end of the text refuses it. Empty text and numbers out of range are
  // caught by `ec`.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<SqlValue> to_sql(const Field& field, const json& value, bool lenient) {
  const std::string& t = field.type;
  // Any JSON value has a dumped form, so a json field refuses nothing, not even null.
  if (t == "json") return SqlValue(value.dump());
  if (t == "str" || t == "ip" || t == "bytes" || t == "text") {
    if (value.is_string()) return SqlValue(value.get<std::string>());
    if (lenient && (value.is_number() || value.is_boolean())) return SqlValue(value.dump());
    return std::nullopt;
  }
  if (t == "date") {
    if (value.is_string()) return SqlValue(value.get<std::string>());
    // A date keeps the form it came in, text or integer; neither is parsed or converted here.
    if (value.is_number_integer()) return SqlValue(value.get<std::int64_t>());
    return std::nullopt;
  }
  if (t == "bool") {
    if (value.is_boolean()) return SqlValue(std::int64_t{value.get<bool>()});
    if (lenient && value.is_string()) {
      if (value == "true") return SqlValue(std::int64_t{1});
      if (value == "false") return SqlValue(std::int64_t{0});
    }
    return std::nullopt;
  }
  if (t == "u64" || t == "i64") {
    std::optional<std::int64_t> number;
    if (value.is_number_unsigned()) {
      // SQLite integers are signed 64-bit, so an unsigned value such as 9223372036854775808, one
      // above the largest, leaves `number` empty and is refused instead of wrapping to a negative.
      if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        number = value.get<std::int64_t>();
      }
    } else if (value.is_number_integer()) {
      number = value.get<std::int64_t>();
    } else if (lenient && value.is_string()) {
      number = parse_integer(value.get<std::string>());
    }
    // Covers each way of having no number, and the sign: -1 is stored for an i64 field but refused
    // for a u64 one.
    if (!number || (t == "u64" && *number < 0)) return std::nullopt;
    return SqlValue(*number);
  }
  if (t == "f64") {
    if (value.is_number()) return SqlValue(value.get<double>());
    if (lenient && value.is_string()) {
      const std::string text = value.get<std::string>();
      double d = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
      if (ec == std::errc() && end == text.data() + text.size()) return SqlValue(d);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace kelo::dev_indexer
