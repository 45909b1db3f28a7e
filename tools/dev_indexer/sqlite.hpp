/*
 * Callers prepare a Statement, bind its values and then either step through the rows or run it to
 * the end, after which it can be bound again. Writes that belong together go inside a Transaction
 * on the same connection. Neither class owns the connection, so it must outlive both.
 */
#pragma once

// A thin wrapper of SQLite: prepared statements, plain statements and transactions, every error
// turned into a storage error of the call.

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <variant>

#include "tools/dev_indexer/failure.hpp"

namespace kelo::dev_indexer {

using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// Copying is disabled because the destructor finalizes the handle, and two copies would finalize
// it twice.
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
      // SQLITE_TRANSIENT makes SQLite copy the text, so `value` may be gone by the time the
      // statement is stepped.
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
    // The text is fetched before its length, so that the byte count is that of the UTF-8 form. SQL
    // NULL gives a null pointer and becomes an empty string.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) {
      // The message is copied before the reset, since a later SQLite call may replace it.
      const std::string message = sqlite3_errmsg(db_);
      sqlite3_reset(stmt_);
      fail(application_error, "Storage error: " + message);
    }
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

void exec(sqlite3* db, const std::string& sql);

// Rolls back unless committed, so a failed call leaves the file as it was.
class Transaction {
 public:
  // IMMEDIATE takes the write lock at once, so a busy database fails here and not halfway through
  // the writes.
  explicit Transaction(sqlite3* db) : db_(db) { exec(db, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (db_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void commit() {
    exec(db_, "COMMIT");
    // Clearing the pointer is what disarms the destructor; if COMMIT fails, exec throws first and
    // the rollback still runs.
    db_ = nullptr;
  }

 private:
  sqlite3* db_;
};

}  // namespace kelo::dev_indexer
