/*
 * Keeps one index in one SQLite file. Additions and deletions are first queued as JSON rows in
 * pending, where searches do not see them; commit replays the queue into docs, which holds the
 * whole document plus its typed columns, and into the FTS5 table fts, which holds the text fields.
 * A docs row and its fts row share one id. A query object is first turned into a Plan, and count
 * and hits then run that Plan. The stored opstamp grows with each staged operation and with each
 * commit.
 */
#include "tools/dev_indexer/database.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace kelo::dev_indexer {
namespace {

namespace fs = std::filesystem;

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

// Splits on ASCII whitespace only and drops empty pieces, so "  red\tfox " gives "red" and "fox",
// and text of blanks alone gives an empty list. Punctuation stays in the word and is left to the
// FTS5 tokenizer.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

}  // namespace

Database::Database(const std::string& name, const std::string& path, bool create, const std::vector<Field>& fields)
    : name_(name), path_(path) {
  // Without the create flag a missing file is an error rather than a new empty database. NOMUTEX
  // turns off SQLite's own lock on the connection, so two threads must not use one Database at the
  // same time.
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails, and its message lives in that handle.
    // The text is therefore copied before the close; a null handle means the memory for it could
    // not be allocated.
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    fail(application_error, "Cannot open database " + name + ": " + message);
  }
  // Waits up to 5 seconds for another connection's lock before a statement fails as busy.
  sqlite3_busy_timeout(db_, 5000);
  try {
    exec(db_, "PRAGMA synchronous=NORMAL");
    if (create) {
      initialize(fields);
    } else {
      load();
    }
  } catch (...) {
    // The destructor does not run when a constructor throws, so the connection has to be closed
    // here.
    sqlite3_close(db_);
    throw;
  }
}

Database::~Database() {
  // The prepared statements are finalized first, because sqlite3_close refuses to close a
  // connection that still has some.
  statements_.clear();
  sqlite3_close(db_);
}

std::int64_t Database::size_bytes() const {
  std::error_code ec;
  const auto size = fs::file_size(path_, ec);
  // A size that cannot be read is reported as 0, not as an error.
  return ec ? 0 : static_cast<std::int64_t>(size);
}

const Field* Database::field(const std::string& name) const {
  for (const Field& f : fields_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Validates and serializes the whole batch before the transaction begins. The opstamp rises by one
// per document: from 7, a batch of three leaves it at 10 and returns 3, while an empty batch
// leaves it at 7.
std::int64_t Database::stage_documents(const json& documents) {
  std::vector<std::string> payloads;
  payloads.reserve(documents.size());
  std::size_t index = 0;
  for (const json& document : documents) {
    // The position counts from 0 and is named only when there are several documents to tell apart.
    const std::string where = documents.size() > 1 ? "Document " + std::to_string(index) + ": " : "";
    if (!document.is_object()) fail(invalid_params, where + "a document must be an object");
    for (const auto& [key, value] : document.items()) {
      const Field* f = field(key);
      if (!f) fail(application_error, where + (where.empty() ? "Field" : "field") + " not in schema: " + key);
      // A null is accepted for a field of any type; insert_document later treats it like an absent
      // field.
      if (!value.is_null() && !to_sql(*f, value, false)) {
        fail(application_error,
             where + (where.empty() ? "Field " : "field ") + key + " needs a value of type " + f->type);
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

// Queues the condition, not the matching ids. The matches are looked up when commit reaches this
// entry, so documents staged before it are covered too.
void Database::stage_delete(const std::string& field_name, const json& value) {
  const Field* f = field(field_name);
  if (!f) fail(application_error, "Field not in schema: " + field_name);
  if (!value.is_string() && !value.is_number() && !value.is_boolean()) {
    fail(invalid_params, "Parameter value must be a string or a number");
  }
  // A text field takes a number or boolean as well, since delete_matching searches for its JSON
  // spelling.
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

// Replays the queue by seq, so a deletion reaches only documents added before it: add A, delete A,
// add A leaves one A. The opstamp rises by one even when nothing was pending. Two staged documents
// and a commit take it from 0 to 2 and then to 3.
void Database::commit() {
  Transaction transaction(db_);
  // The queue is read completely and its statement finalized in the inner block, so no read of
  // pending is open while the tables change.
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

// Checks a query and turns it into a Plan without touching the database. Type all returns at once
// with the default Plan and ignores field and value. For the rest the kind of field decides: typed
// fields are compared in docs, and text fields, or a query with no field, go to fts.
Plan Database::plan(const json& query) const {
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
    // An empty or null field name counts as no field, which means a search over all text columns.
    if (!it->get<std::string>().empty()) {
      f = field(it->get<std::string>());
      if (!f) fail(application_error, "Field not in schema: " + it->get<std::string>());
    }
  }
  if (!f && type == "term") fail(invalid_params, "A term query needs query.field");
  const auto value_it = query.find("value");
  if (value_it == query.end() || value_it->is_null() ||
      (value_it->is_string() && value_it->get<std::string>().empty())) {
    fail(invalid_params, "A " + type + " query needs query.value");
  }
  const json& value = *value_it;
  if (!value.is_string() && !value.is_number() && !value.is_boolean()) {
    fail(invalid_params, "Parameter query.value must be a string or a number");
  }

  // On a typed field match, term and phrase all mean equality; prefix alone differs. A json field
  // may be queried without being marked indexed.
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
  // The text "red fox" becomes "red" OR "fox" for match, the phrase "red fox" for term and phrase,
  // and "red fox" * for prefix, where the last word may be just the start of a longer one.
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
  // The parentheses make the column filter cover the whole expression; without them it would bind
  // to the first word of an OR list only.
  plan.fts_expression = f ? "{f_" + f->name + "} : (" + expression + ")" : expression;
  return plan;
}

std::int64_t Database::count(const Plan& plan) {
  switch (plan.kind) {
    case Plan::Kind::all: return doc_count();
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
      // Comparing the leading characters takes the value literally, so % and _ are ordinary
      // characters here, unlike with LIKE. For "ab" the first two characters of the column must
      // equal "ab".
      Statement& s = statement("SELECT count(*) FROM docs WHERE substr(" + plan.column + ", 1, length(?1)) = ?1");
      s.bind(1, plan.value);
      return single(s);
    }
  }
  return 0;
}

// Works in two steps: it collects one page of ids and scores, then fetches each document by id and
// cuts it down to its stored fields. The parameter numbers are the same in every variant, so limit
// is ?2 and offset ?3 even where ?1 does not occur.
json Database::hits(const Plan& plan, std::int64_t limit, std::int64_t offset) {
  std::string sql;
  switch (plan.kind) {
    case Plan::Kind::all: sql = "SELECT id, 1.0 FROM docs ORDER BY id LIMIT ?2 OFFSET ?3"; break;
    case Plan::Kind::fts:
      // bm25 gives better matches smaller numbers, so sorting ascending puts the best first, and
      // the sign is flipped for the caller: -2.5 is reported as 2.5. The rowid settles ties, which
      // keeps pages from overlapping.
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
    // The statement stays in the cache after this call, so it is reset on failure as well and does
    // not hold its read open.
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

// Text fields become columns of fts and all others columns of docs. With a text field title and an
// i64 field year, docs gets the year column and fts the title column. One transaction creates
// everything, so a failure leaves no half-made schema.
void Database::initialize(const std::vector<Field>& fields) {
  fields_ = fields;
  std::string docs = "CREATE TABLE docs(id INTEGER PRIMARY KEY, doc TEXT NOT NULL";
  std::string fts;
  std::vector<std::string> indexes;
  for (const Field& f : fields_) {
    if (f.is_text()) {
      fts += (fts.empty() ? "" : ", ") + f.column() + (f.indexed ? "" : " UNINDEXED");
    } else {
      // The column has no declared type, so SQLite keeps each value as it was bound and converts
      // nothing when comparing.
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
  // FTS5 needs at least one column, so a schema without text fields gets no fts table, and
  // has_text_ keeps the other methods away from it.
  if (!fts.empty()) exec(db_, "CREATE VIRTUAL TABLE fts USING fts5(" + fts + ")");
  {
    // The opstamp row must exist from the start, because set_opstamp only updates it.
    Statement insert(db_, "INSERT INTO meta(key, value) VALUES ('schema', ?1), ('opstamp', '0')");
    insert.bind(1, json{{"fields", described}}.dump());
    insert.run();
  }
  transaction.commit();
  has_text_ = !fts.empty();
}

void Database::load() {
  std::string schema_text;
  {
    Statement s(db_, "SELECT key, value FROM meta");
    while (s.step()) {
      if (s.text(0) == "schema") schema_text = s.text(1);
      if (s.text(0) == "opstamp") opstamp_ = parse_integer(s.text(1)).value_or(0);
    }
  }
  try {
    // A missing schema row leaves the text empty, which does not parse and so ends in the same
    // error as a damaged one.
    fields_ = parse_schema(json::parse(schema_text));
  } catch (const std::exception&) {
    fail(application_error, "Database " + name_ + " has no readable schema");
  }
  has_text_ = std::any_of(fields_.begin(), fields_.end(), [](const Field& f) { return f.is_text(); });
}

// Call it inside the caller's transaction, so the stored number changes together with the rows it
// counts.
void Database::set_opstamp(std::int64_t value) {
  Statement& s = statement("UPDATE meta SET value = ?1 WHERE key = 'opstamp'");
  s.bind(1, std::to_string(value));
  s.run();
  opstamp_ = value;
}

void Database::insert_document(const json& document) {
  // The column lists depend on the schema alone, so both SQL texts are built for the first
  // document and reused.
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
      // An absent text still takes a place in the list, because position i is bound to parameter i
      // + 2 below.
      texts.push_back(present ? std::optional(it->get<std::string>()) : std::nullopt);
    } else {
      std::optional<SqlValue> value;
      if (present) value = to_sql(f, *it, false);
      docs.bind(next++, value ? *value : SqlValue());
    }
  }
  docs.run();
  if (!has_text_) return;
  // Read before the fts insert, which would set the last rowid itself. This id ties the two rows
  // together.
  const std::int64_t id = sqlite3_last_insert_rowid(db_);
  Statement& fts = statement(insert_fts_sql_);
  fts.bind(1, id);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    fts.bind(static_cast<int>(i) + 2, texts[i] ? SqlValue(*texts[i]) : SqlValue());
  }
  fts.run();
}

// For a text field the value is searched as a phrase inside the field, so "red" also removes a
// document whose field reads "red fox". For a typed field it must be equal.
void Database::delete_matching(const std::string& field_name, const json& value) {
  const Field* f = field(field_name);
  if (!f) return;
  // The ids are gathered first so that no SELECT is running over the tables while their rows are
  // deleted.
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
    // Both rows have to go: a leftover fts row would still be counted, and SQLite may give its id
    // to a later document.
    if (has_text_) {
      Statement& fts = statement("DELETE FROM fts WHERE rowid = ?1");
      fts.bind(1, id);
      fts.run();
    }
  }
}

json Database::stored_view(const json& document) const {
  json out = json::object();
  for (const auto& [key, value] : document.items()) {
    const Field* f = field(key);
    if (f && f->stored) out[key] = value;
  }
  return out;
}

std::int64_t Database::scalar(const std::string& sql) {
  Statement& s = statement(sql);
  return single(s);
}

// Returns the first column of the first row, or 0 without a row, and resets the cached statement
// on both ways out.
std::int64_t Database::single(Statement& s) {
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

// The reference stays valid while further statements are added, which delete_matching relies on
// when it holds two. Equal SQL gives the same object, so one use must end before the next begins.
Statement& Database::statement(const std::string& sql) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) it = statements_.emplace(sql, std::make_unique<Statement>(db_, sql)).first;
  return *it->second;
}

}  // namespace kelo::dev_indexer
