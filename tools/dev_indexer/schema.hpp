#pragma once

// The schema of one index: its fields, read from a db.create call's schema, and the stored form of
// a value for each field type.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/dev_indexer/failure.hpp"
#include "tools/dev_indexer/sqlite.hpp"

namespace kelo::dev_indexer {

bool is_name_char(char c);

// Field names become column names: an identifier, quoted and prefixed in SQL as well.
bool valid_field_name(const std::string& name);

const std::set<std::string>& field_types();

struct Field {
  std::string name;
  std::string type;
  bool stored = true;
  bool indexed = true;
  bool fast = false;

  bool is_text() const { return type == "text"; }
  std::string column() const { return "\"f_" + name + "\""; }
  json describe() const {
    return {{"name", name}, {"type", type}, {"stored", stored}, {"indexed", indexed}, {"fast", fast}};
  }
};

std::vector<Field> parse_schema(const json& schema);

std::optional<std::int64_t> parse_integer(const std::string& text);

// The stored form of a value for a field that is not text. `lenient` admits the strings a query
// form sends ("42" for a u64 field); a document must carry the value's own JSON type.
std::optional<SqlValue> to_sql(const Field& field, const json& value, bool lenient);

}  // namespace kelo::dev_indexer
