/*
 * Runs SQL whose rows nobody reads; the error text is copied before it is freed, as fail does not
 * return.
 */
#include "tools/dev_indexer/sqlite.hpp"

namespace kelo::dev_indexer {

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "unknown";
    sqlite3_free(error);
    fail(application_error, "Storage error: " + message);
  }
}

}  // namespace kelo::dev_indexer
