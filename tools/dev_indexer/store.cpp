#include "tools/dev_indexer/store.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <set>
#include <variant>
#include <vector>

namespace kelo::dev_indexer {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(std::int64_t code, const std::string& message) { throw RpcFailure(code, message); }

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Field names become column names: an identifier, quoted and prefixed in SQL as well.
bool valid_field_name(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  if (name[0] >= '0' && name[0] <= '9') return false;
  return std::all_of(name.begin(), name.end(), is_name_char);
}

const std::set<std::string>& field_types() {
  static const std::set<std::string> types{"text", "str", "u64", "i64", "f64",
                                           "date", "bytes", "json", "bool", "ip"};
  return types;
}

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
    auto type = item.find("type");
    if (type == item.end() || (type->is_string() && type->get<std::string>().empty())) type = item.find("field_type");
    if (type == item.end() || !type->is_string()) fail(invalid_params, "Invalid schema: field " + field.name + " has no type");
    field.type = type->get<std::string>();
    if (!field_types().contains(field.type)) {
      fail(invalid_params, "Invalid schema: unknown type " + json(field.type).dump() + " of field " + field.name);
    }
    for (auto [key, flag] : {std::pair{"stored", &field.stored}, {"indexed", &field.indexed}, {"fast", &field.fast}}) {
      const auto value = item.find(key);
      if (value == item.end()) continue;
      if (!value->is_boolean()) fail(invalid_params, std::string("Invalid schema: ") + key + " of field " + field.name + " must be a boolean");
      *flag = value->get<bool>();
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

// A parameter's member, with invalid_params when it is missing or of the wrong kind.
const json& member(const json& params, const char* key) {
  const auto it = params.find(key);
  if (it == params.end()) fail(invalid_params, std::string("Missing parameter: ") + key);
  return *it;
}

std::string string_member(const json& params, const char* key) {
  const json& value = member(params, key);
  if (!value.is_string()) fail(invalid_params, std::string("Parameter ") + key + " must be a string");
  return value.get<std::string>();
}

std::int64_t count_member(const json& params, const char* key, std::int64_t fallback) {
  const auto it = params.find(key);
  if (it == params.end() || it->is_null()) return fallback;
  if (!it->is_number_integer() || it->get<std::int64_t>() < 0) {
    fail(invalid_params, std::string("Parameter ") + key + " must be a non-negative integer");
  }
  return it->get<std::int64_t>();
}

// --- SQLite --------------------------------------------------------------------------------

using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
      fail(application_error, std::string("Storage error: ") + sqlite3_errmsg(db));
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int index, const SqlValue& value) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(value)) rc = sqlite3_bind_null(stmt_, index);
    if (auto* i = std::get_if<std::int64_t>(&value)) rc = sqlite3_bind_int64(stmt_, index, *i);
    if (auto* d = std::get_if<double>(&value)) rc = sqlite3_bind_double(stmt_, index, *d);
    if (auto* s = std::get_if<std::string>(&value)) {
      rc = sqlite3_bind_text(stmt_, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    }
    check(rc);
  }

  // True while there is a row.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    check(rc);
    return false;
  }
  void run() {
    while (step()) {
    }
    reset();
  }
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  double real(int column) const { return sqlite3_column_double(stmt_, column); }
  std::string text(int column) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) {
      const std::string message = sqlite3_errmsg(db_);
      sqlite3_reset(stmt_);
      fail(application_error, "Storage error: " + message);
    }
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "unknown";
    sqlite3_free(error);
    fail(application_error, "Storage error: " + message);
  }
}

// Rolls back unless committed, so a failed call leaves the file as it was.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) { exec(db, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (db_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void commit() {
    exec(db_, "COMMIT");
    db_ = nullptr;
  }

 private:
  sqlite3* db_;
};

std::optional<std::int64_t> parse_integer(const std::string& text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The stored form of a value for a field that is not text. `lenient` admits the strings a query
// form sends ("42" for a u64 field); a document must carry the value's own JSON type.
std::optional<SqlValue> to_sql(const Field& field, const json& value, bool lenient) {
  const std::string& t = field.type;
  if (t == "json") return SqlValue(value.dump());
  if (t == "str" || t == "ip" || t == "bytes" || t == "text") {
    if (value.is_string()) return SqlValue(value.get<std::string>());
    if (lenient && (value.is_number() || value.is_boolean())) return SqlValue(value.dump());
    return std::nullopt;
  }
  if (t == "date") {
    if (value.is_string()) return SqlValue(value.get<std::string>());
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
      if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        number = value.get<std::int64_t>();
      }
    } else if (value.is_number_integer()) {
      number = value.get<std::int64_t>();
    } else if (lenient && value.is_string()) {
      number = parse_integer(value.get<std::string>());
    }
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

// One FTS5 string: the text in double quotes with quotes inside doubled, so operators and
// column filters in user text stay plain words.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// How one query object is answered.
struct Plan {
  enum class Kind { all, fts, exact, prefix } kind = Kind::all;
  std::string fts_expression;
  std::string column;  // quoted, from the schema
  SqlValue value;
};

}  // namespace

// --- One index ---------------------------------------------------------------------------

class Database {
 public:
  Database(const std::string& name, const std::string& path, bool create, const std::vector<Field>& fields)
      : name_(name), path_(path) {
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      db_ = nullptr;
      fail(application_error, "Cannot open database " + name + ": " + message);
    }
    sqlite3_busy_timeout(db_, 5000);
    try {
      exec(db_, "PRAGMA synchronous=NORMAL");
      if (create) {
        initialize(fields);
      } else {
        load();
      }
    } catch (...) {
      sqlite3_close(db_);
      throw;
    }
  }
  ~Database() {
    statements_.clear();
    sqlite3_close(db_);
  }

  const std::vector<Field>& fields() const { return fields_; }
  std::int64_t opstamp() const { return opstamp_; }

  std::int64_t doc_count() { return scalar("SELECT count(*) FROM docs"); }
  std::int64_t pending_count() { return scalar("SELECT count(*) FROM pending WHERE op = 'add'"); }
  std::int64_t size_bytes() const {
    std::error_code ec;
    const auto size = fs::file_size(path_, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
  }

  const Field* field(const std::string& name) const {
    for (const Field& f : fields_) {
      if (f.name == name) return &f;
    }
    return nullptr;
  }

  // Checks every document before staging any, so a bad one leaves the batch unstaged.
  std::int64_t stage_documents(const json& documents) {
    std::vector<std::string> payloads;
    payloads.reserve(documents.size());
    std::size_t index = 0;
    for (const json& document : documents) {
      const std::string where = documents.size() > 1 ? "Document " + std::to_string(index) + ": " : "";
      if (!document.is_object()) fail(invalid_params, where + "a document must be an object");
      for (const auto& [key, value] : document.items()) {
        const Field* f = field(key);
        if (!f) fail(application_error, where + (where.empty() ? "Field" : "field") + " not in schema: " + key);
        if (!value.is_null() && !to_sql(*f, value, false)) {
          fail(application_error, where + (where.empty() ? "Field " : "field ") + key + " needs a value of type " + f->type);
        }
      }
      payloads.push_back(document.dump());
      ++index;
    }
    Transaction transaction(db_);
    Statement& insert = statement("INSERT INTO pending(op, payload) VALUES ('add', ?1)");
    for (const std::string& payload : payloads) {
      insert.bind(1, payload);
      insert.run();
    }
    const auto count = static_cast<std::int64_t>(payloads.size());
    set_opstamp(opstamp_ + count);
    transaction.commit();
    return count;
  }

  void stage_delete(const std::string& field_name, const json& value) {
    const Field* f = field(field_name);
    if (!f) fail(application_error, "Field not in schema: " + field_name);
    if (!value.is_string() && !value.is_number() && !value.is_boolean()) {
      fail(invalid_params, "Parameter value must be a string or a number");
    }
    if (!f->is_text() && !to_sql(*f, value, true)) {
      fail(invalid_params, "Value does not fit field " + field_name + " of type " + f->type);
    }
    Transaction transaction(db_);
    Statement& insert = statement("INSERT INTO pending(op, payload) VALUES ('delete', ?1)");
    insert.bind(1, json{{"field", field_name}, {"value", value}}.dump());
    insert.run();
    set_opstamp(opstamp_ + 1);
    transaction.commit();
  }

  // Applies the staged additions and deletions in order, in one transaction.
  void commit() {
    Transaction transaction(db_);
    std::vector<std::pair<std::string, std::string>> ops;
    {
      Statement pending(db_, "SELECT op, payload FROM pending ORDER BY seq");
      while (pending.step()) ops.emplace_back(pending.text(0), pending.text(1));
    }
    for (const auto& [op, payload] : ops) {
      const json body = json::parse(payload);
      if (op == "add") {
        insert_document(body);
      } else {
        delete_matching(body.at("field").get<std::string>(), body.at("value"));
      }
    }
    exec(db_, "DELETE FROM pending");
    set_opstamp(opstamp_ + 1);
    transaction.commit();
  }

  Plan plan(const json& query) const {
    if (!query.is_object()) fail(invalid_params, "Parameter query must be an object");
    const auto type_it = query.find("type");
    if (type_it == query.end() || !type_it->is_string()) fail(invalid_params, "Parameter query.type must be a string");
    const std::string type = type_it->get<std::string>();
    if (type != "all" && type != "match" && type != "term" && type != "phrase" && type != "prefix") {
      fail(invalid_params, "Unknown query type: " + type + " (use all, match, term, phrase or prefix)");
    }
    Plan plan;
    if (type == "all") return plan;

    const Field* f = nullptr;
    if (const auto it = query.find("field"); it != query.end() && !it->is_null()) {
      if (!it->is_string()) fail(invalid_params, "Parameter query.field must be a string");
      if (!it->get<std::string>().empty()) {
        f = field(it->get<std::string>());
        if (!f) fail(application_error, "Field not in schema: " + it->get<std::string>());
      }
    }
    if (!f && type == "term") fail(invalid_params, "A term query needs query.field");
    const auto value_it = query.find("value");
    if (value_it == query.end() || value_it->is_null() || (value_it->is_string() && value_it->get<std::string>().empty())) {
      fail(invalid_params, "A " + type + " query needs query.value");
    }
    const json& value = *value_it;
    if (!value.is_string() && !value.is_number() && !value.is_boolean()) {
      fail(invalid_params, "Parameter query.value must be a string or a number");
    }

    if (f && !f->is_text()) {
      if (!f->indexed && f->type != "json") fail(application_error, "Field is not indexed: " + f->name);
      plan.column = f->column();
      if (type == "prefix") {
        if (!value.is_string()) fail(invalid_params, "A prefix query needs a string value");
        plan.kind = Plan::Kind::prefix;
        plan.value = value.get<std::string>();
        return plan;
      }
      auto converted = to_sql(*f, value, true);
      if (!converted) fail(invalid_params, "Value does not fit field " + f->name + " of type " + f->type);
      plan.kind = Plan::Kind::exact;
      plan.value = std::move(*converted);
      return plan;
    }

    if (f && !f->indexed) fail(application_error, "Field is not indexed: " + f->name);
    if (!has_text_) fail(application_error, "The schema has no text fields to search");
    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    std::string expression;
    if (type == "match") {
      for (const std::string& word : words(text)) {
        if (!expression.empty()) expression += " OR ";
        expression += quoted(word);
      }
      if (expression.empty()) fail(invalid_params, "A match query needs query.value");
    } else if (type == "prefix") {
      expression = quoted(text) + " *";
    } else {
      expression = quoted(text);
    }
    plan.kind = Plan::Kind::fts;
    plan.fts_expression = f ? "{f_" + f->name + "} : (" + expression + ")" : expression;
    return plan;
  }

  std::int64_t count(const Plan& plan) {
    switch (plan.kind) {
      case Plan::Kind::all:
        return doc_count();
      case Plan::Kind::fts: {
        Statement& s = statement("SELECT count(*) FROM fts WHERE fts MATCH ?1");
        s.bind(1, plan.fts_expression);
        return single(s);
      }
      case Plan::Kind::exact: {
        Statement& s = statement("SELECT count(*) FROM docs WHERE " + plan.column + " = ?1");
        s.bind(1, plan.value);
        return single(s);
      }
      case Plan::Kind::prefix: {
        Statement& s = statement("SELECT count(*) FROM docs WHERE substr(" + plan.column + ", 1, length(?1)) = ?1");
        s.bind(1, plan.value);
        return single(s);
      }
    }
    return 0;
  }

  json hits(const Plan& plan, std::int64_t limit, std::int64_t offset) {
    std::string sql;
    switch (plan.kind) {
      case Plan::Kind::all:
        sql = "SELECT id, 1.0 FROM docs ORDER BY id LIMIT ?2 OFFSET ?3";
        break;
      case Plan::Kind::fts:
        sql = "SELECT rowid, -bm25(fts) FROM fts WHERE fts MATCH ?1 ORDER BY bm25(fts), rowid LIMIT ?2 OFFSET ?3";
        break;
      case Plan::Kind::exact:
        sql = "SELECT id, 1.0 FROM docs WHERE " + plan.column + " = ?1 ORDER BY id LIMIT ?2 OFFSET ?3";
        break;
      case Plan::Kind::prefix:
        sql = "SELECT id, 1.0 FROM docs WHERE substr(" + plan.column +
              ", 1, length(?1)) = ?1 ORDER BY id LIMIT ?2 OFFSET ?3";
        break;
    }
    Statement& s = statement(sql);
    if (plan.kind == Plan::Kind::fts) s.bind(1, plan.fts_expression);
    if (plan.kind == Plan::Kind::exact || plan.kind == Plan::Kind::prefix) s.bind(1, plan.value);
    s.bind(2, limit);
    s.bind(3, offset);
    std::vector<std::pair<std::int64_t, double>> rows;
    try {
      while (s.step()) rows.emplace_back(s.integer(0), s.real(1));
    } catch (...) {
      s.reset();
      throw;
    }
    s.reset();

    json out = json::array();
    Statement& fetch = statement("SELECT doc FROM docs WHERE id = ?1");
    for (const auto& [id, score] : rows) {
      fetch.bind(1, id);
      json doc = json::object();
      if (fetch.step()) doc = stored_view(json::parse(fetch.text(0)));
      fetch.reset();
      out.push_back({{"score", score}, {"doc", std::move(doc)}});
    }
    return out;
  }

 private:
  void initialize(const std::vector<Field>& fields) {
    fields_ = fields;
    std::string docs = "CREATE TABLE docs(id INTEGER PRIMARY KEY, doc TEXT NOT NULL";
    std::string fts;
    std::vector<std::string> indexes;
    for (const Field& f : fields_) {
      if (f.is_text()) {
        fts += (fts.empty() ? "" : ", ") + f.column() + (f.indexed ? "" : " UNINDEXED");
      } else {
        docs += ", " + f.column();
        if (f.indexed) indexes.push_back("CREATE INDEX \"by_" + f.name + "\" ON docs(" + f.column() + ")");
      }
    }
    docs += ")";
    json described = json::array();
    for (const Field& f : fields_) described.push_back(f.describe());

    Transaction transaction(db_);
    exec(db_, "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    exec(db_, "CREATE TABLE pending(seq INTEGER PRIMARY KEY, op TEXT NOT NULL, payload TEXT NOT NULL)");
    exec(db_, docs);
    for (const std::string& index : indexes) exec(db_, index);
    if (!fts.empty()) exec(db_, "CREATE VIRTUAL TABLE fts USING fts5(" + fts + ")");
    {
      Statement insert(db_, "INSERT INTO meta(key, value) VALUES ('schema', ?1), ('opstamp', '0')");
      insert.bind(1, json{{"fields", described}}.dump());
      insert.run();
    }
    transaction.commit();
    has_text_ = !fts.empty();
  }

  void load() {
    std::string schema_text;
    {
      Statement s(db_, "SELECT key, value FROM meta");
      while (s.step()) {
        if (s.text(0) == "schema") schema_text = s.text(1);
        if (s.text(0) == "opstamp") opstamp_ = parse_integer(s.text(1)).value_or(0);
      }
    }
    try {
      fields_ = parse_schema(json::parse(schema_text));
    } catch (const std::exception&) {
      fail(application_error, "Database " + name_ + " has no readable schema");
    }
    has_text_ = std::any_of(fields_.begin(), fields_.end(), [](const Field& f) { return f.is_text(); });
  }

  void set_opstamp(std::int64_t value) {
    Statement& s = statement("UPDATE meta SET value = ?1 WHERE key = 'opstamp'");
    s.bind(1, std::to_string(value));
    s.run();
    opstamp_ = value;
  }

  void insert_document(const json& document) {
    if (!insert_doc_sql_) {
      std::string columns = "doc", values = "?1", fts_columns = "rowid", fts_values = "?1";
      int next = 2, next_fts = 2;
      for (const Field& f : fields_) {
        if (f.is_text()) {
          fts_columns += ", " + f.column();
          fts_values += ", ?" + std::to_string(next_fts++);
        } else {
          columns += ", " + f.column();
          values += ", ?" + std::to_string(next++);
        }
      }
      insert_doc_sql_ = "INSERT INTO docs(" + columns + ") VALUES (" + values + ")";
      insert_fts_sql_ = "INSERT INTO fts(" + fts_columns + ") VALUES (" + fts_values + ")";
    }
    Statement& docs = statement(*insert_doc_sql_);
    docs.bind(1, document.dump());
    int next = 2;
    std::vector<std::optional<std::string>> texts;
    for (const Field& f : fields_) {
      const auto it = document.find(f.name);
      const bool present = it != document.end() && !it->is_null();
      if (f.is_text()) {
        texts.push_back(present ? std::optional(it->get<std::string>()) : std::nullopt);
      } else {
        std::optional<SqlValue> value;
        if (present) value = to_sql(f, *it, false);
        docs.bind(next++, value ? *value : SqlValue());
      }
    }
    docs.run();
    if (!has_text_) return;
    const std::int64_t id = sqlite3_last_insert_rowid(db_);
    Statement& fts = statement(insert_fts_sql_);
    fts.bind(1, id);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      fts.bind(static_cast<int>(i) + 2, texts[i] ? SqlValue(*texts[i]) : SqlValue());
    }
    fts.run();
  }

  void delete_matching(const std::string& field_name, const json& value) {
    const Field* f = field(field_name);
    if (!f) return;
    std::vector<std::int64_t> ids;
    if (f->is_text()) {
      Statement s(db_, "SELECT rowid FROM fts WHERE fts MATCH ?1");
      s.bind(1, "{f_" + f->name + "} : " + quoted(value.is_string() ? value.get<std::string>() : value.dump()));
      while (s.step()) ids.push_back(s.integer(0));
    } else {
      const auto converted = to_sql(*f, value, true);
      if (!converted) return;
      Statement s(db_, "SELECT id FROM docs WHERE " + f->column() + " = ?1");
      s.bind(1, *converted);
      while (s.step()) ids.push_back(s.integer(0));
    }
    Statement& docs = statement("DELETE FROM docs WHERE id = ?1");
    for (std::int64_t id : ids) {
      docs.bind(1, id);
      docs.run();
      if (has_text_) {
        Statement& fts = statement("DELETE FROM fts WHERE rowid = ?1");
        fts.bind(1, id);
        fts.run();
      }
    }
  }

  // The document as search shows it: only the fields the schema stores.
  json stored_view(const json& document) const {
    json out = json::object();
    for (const auto& [key, value] : document.items()) {
      const Field* f = field(key);
      if (f && f->stored) out[key] = value;
    }
    return out;
  }

  std::int64_t scalar(const std::string& sql) {
    Statement& s = statement(sql);
    return single(s);
  }
  static std::int64_t single(Statement& s) {
    std::int64_t value = 0;
    try {
      if (s.step()) value = s.integer(0);
    } catch (...) {
      s.reset();
      throw;
    }
    s.reset();
    return value;
  }

  // Prepared once per text: every SQL text here comes from constants and the schema.
  Statement& statement(const std::string& sql) {
    auto it = statements_.find(sql);
    if (it == statements_.end()) it = statements_.emplace(sql, std::make_unique<Statement>(db_, sql)).first;
    return *it->second;
  }

  std::string name_;
  std::string path_;
  sqlite3* db_ = nullptr;
  std::vector<Field> fields_;
  bool has_text_ = false;
  std::int64_t opstamp_ = 0;
  std::optional<std::string> insert_doc_sql_;
  std::string insert_fts_sql_;
  std::map<std::string, std::unique_ptr<Statement>> statements_;
};

// --- The store ---------------------------------------------------------------------------

void check_database_name(const std::string& name) {
  const bool ok = !name.empty() && name.size() <= 64 &&
                  std::all_of(name.begin(), name.end(), [](char c) { return is_name_char(c) || c == '-'; });
  if (!ok) {
    fail(invalid_params, "Invalid database name " + json(name).dump(-1, ' ', false, json::error_handler_t::replace) +
                             ": use 1 to 64 letters, digits, \"_\" or \"-\"");
  }
}

Store::Store(std::string data_dir) : data_dir_(std::move(data_dir)) {}
Store::~Store() = default;

std::string Store::file_of(const std::string& name) const { return data_dir_ + "/" + name + ".db"; }

Database& Store::open(const std::string& name) {
  check_database_name(name);
  std::error_code ec;
  const bool exists = fs::is_regular_file(file_of(name), ec);
  auto it = open_.find(name);
  if (!exists) {
    if (it != open_.end()) open_.erase(it);
    fail(application_error, "Database not found: " + name);
  }
  if (it == open_.end()) {
    it = open_.emplace(name, std::make_unique<Database>(name, file_of(name), false, std::vector<Field>{})).first;
  }
  return *it->second;
}

Database& Store::selected() {
  if (!selected_) fail(application_error, "No database selected");
  return open(*selected_);
}

namespace {
std::vector<std::string> database_names(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file(ec) || entry.path().extension() != ".db") continue;
    const std::string stem = entry.path().stem().string();
    try {
      check_database_name(stem);
      names.push_back(stem);
    } catch (const RpcFailure&) {
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}
}  // namespace

json Store::stats() {
  std::lock_guard lock(mutex_);
  std::int64_t total = 0;
  const auto names = database_names(data_dir_);
  for (const std::string& name : names) {
    try {
      total += open(name).doc_count();
    } catch (const RpcFailure&) {
    }
  }
  const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_);
  return {{"uptime_secs", uptime.count()}, {"databases", names.size()}, {"total_docs", total}};
}

json Store::list() {
  std::lock_guard lock(mutex_);
  json databases = json::array();
  for (const std::string& name : database_names(data_dir_)) {
    try {
      Database& db = open(name);
      databases.push_back({{"name", name}, {"doc_count", db.doc_count()}, {"size_bytes", db.size_bytes()}});
    } catch (const RpcFailure&) {
      // A file that is not one of ours is left out rather than failing the list.
    }
  }
  return {{"databases", std::move(databases)}};
}

json Store::create(const json& params) {
  const std::string name = string_member(params, "name");
  check_database_name(name);
  const std::vector<Field> fields = parse_schema(member(params, "schema"));
  std::lock_guard lock(mutex_);
  const std::string path = file_of(name);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(path, ec))) fail(application_error, "Database already exists: " + name);
  try {
    open_[name] = std::make_unique<Database>(name, path, true, fields);
  } catch (...) {
    open_.erase(name);
    fs::remove(path, ec);
    fs::remove(path + "-journal", ec);
    throw;
  }
  return {{"success", true}, {"name", name}};
}

json Store::remove(const json& params) {
  const std::string name = string_member(params, "name");
  std::lock_guard lock(mutex_);
  open(name);
  open_.erase(name);
  std::error_code ec;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(file_of(name) + suffix, ec);
  if (selected_ == name) selected_.reset();
  return {{"success", true}};
}

json Store::close(const json& params) {
  const std::string name = string_member(params, "name");
  check_database_name(name);
  std::lock_guard lock(mutex_);
  std::error_code ec;
  if (!fs::is_regular_file(file_of(name), ec)) fail(application_error, "Database not found: " + name);
  const bool was_open = open_.erase(name) > 0;
  return {{"success", true}, {"was_open", was_open}};
}

json Store::select(const json& params) {
  const std::string name = string_member(params, "name");
  std::lock_guard lock(mutex_);
  Database& db = open(name);
  selected_ = name;
  return {{"success", true}, {"name", name}, {"doc_count", db.doc_count()}};
}

json Store::info(const json&) {
  std::lock_guard lock(mutex_);
  Database& db = selected();
  const std::int64_t docs = db.doc_count();
  return {{"name", *selected_},
          {"doc_count", docs},
          {"pending_docs", db.pending_count()},
          {"size_bytes", db.size_bytes()},
          {"segment_count", docs > 0 ? 1 : 0},
          {"opstamp", db.opstamp()}};
}

json Store::schema(const json&) {
  std::lock_guard lock(mutex_);
  json fields = json::array();
  for (const Field& f : selected().fields()) fields.push_back(f.describe());
  return {{"fields", std::move(fields)}};
}

json Store::add(const json& params) {
  const json& document = member(params, "document");
  if (!document.is_object()) fail(invalid_params, "Parameter document must be an object");
  std::lock_guard lock(mutex_);
  Database& db = selected();
  db.stage_documents(json::array({document}));
  return {{"success", true}, {"opstamp", db.opstamp()}};
}

json Store::add_batch(const json& params) {
  const json& documents = member(params, "documents");
  if (!documents.is_array()) fail(invalid_params, "Parameter documents must be an array");
  std::lock_guard lock(mutex_);
  Database& db = selected();
  const std::int64_t count = db.stage_documents(documents);
  return {{"success", true}, {"added", count}, {"count", count}, {"opstamp", db.opstamp()}};
}

json Store::delete_documents(const json& params) {
  const std::string field = string_member(params, "field");
  const json& value = member(params, "value");
  std::lock_guard lock(mutex_);
  Database& db = selected();
  db.stage_delete(field, value);
  return {{"success", true}, {"opstamp", db.opstamp()}};
}

json Store::commit(const json&) {
  std::lock_guard lock(mutex_);
  Database& db = selected();
  db.commit();
  return {{"success", true}, {"opstamp", db.opstamp()}};
}

json Store::reload(const json&) {
  std::lock_guard lock(mutex_);
  selected();  // readers always see the last commit; this only checks the selection
  return {{"success", true}};
}

json Store::query(const json& params) {
  const auto started = std::chrono::steady_clock::now();
  const json& query = member(params, "query");
  const std::int64_t limit = count_member(params, "limit", 10);
  const std::int64_t offset = count_member(params, "offset", 0);
  std::lock_guard lock(mutex_);
  Database& db = selected();
  const Plan plan = db.plan(query);
  const std::int64_t total = db.count(plan);
  json hits = db.hits(plan, limit, offset);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  return {{"total_hits", total}, {"hits", std::move(hits)}, {"took_ms", took.count()}};
}

json Store::count(const json& params) {
  const json& query = member(params, "query");
  std::lock_guard lock(mutex_);
  Database& db = selected();
  return {{"count", db.count(db.plan(query))}};
}

}  // namespace kelo::dev_indexer
