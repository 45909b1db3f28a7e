#pragma once

// One index: its SQLite file, its schema, the documents staged until a commit, and the queries.

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/dev_indexer/failure.hpp"
#include "tools/dev_indexer/schema.hpp"
#include "tools/dev_indexer/sqlite.hpp"

namespace kelo::dev_indexer {

// How one query object is answered.
struct Plan {
  enum class Kind { all, fts, exact, prefix } kind = Kind::all;
  std::string fts_expression;
  std::string column;  // quoted, from the schema
  SqlValue value;
};

class Database {
 public:
  Database(const std::string& name, const std::string& path, bool create, const std::vector<Field>& fields);
  ~Database();

  const std::vector<Field>& fields() const { return fields_; }
  std::int64_t opstamp() const { return opstamp_; }

  std::int64_t doc_count() { return scalar("SELECT count(*) FROM docs"); }
  std::int64_t pending_count() { return scalar("SELECT count(*) FROM pending WHERE op = 'add'"); }
  std::int64_t size_bytes() const;

  const Field* field(const std::string& name) const;

  // Checks every document before staging any, so a bad one leaves the batch unstaged.
  std::int64_t stage_documents(const json& documents);

  void stage_delete(const std::string& field_name, const json& value);

  // Applies the staged additions and deletions in order, in one transaction.
  void commit();

  Plan plan(const json& query) const;
  std::int64_t count(const Plan& plan);
  json hits(const Plan& plan, std::int64_t limit, std::int64_t offset);

 private:
  void initialize(const std::vector<Field>& fields);
  void load();
  void set_opstamp(std::int64_t value);
  void insert_document(const json& document);
  void delete_matching(const std::string& field_name, const json& value);

  // The document as search shows it: only the fields the schema stores.
  json stored_view(const json& document) const;

  std::int64_t scalar(const std::string& sql);
  static std::int64_t single(Statement& s);

  // Prepared once per text: every SQL text here comes from constants and the schema.
  Statement& statement(const std::string& sql);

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

}  // namespace kelo::dev_indexer
