/*
 * Carries out database, document and search calls by checking their parameters, taking the mutex
 * and forwarding to a Database. The file on disk decides whether a database exists; open_ only
 * caches handles, filled on first use and dropped when the file has gone. The selection is kept as
 * a name and not as a handle, so it outlives a close and the next call opens the file again.
 * Errors travel as RpcFailure exceptions, which the two listing calls catch for each database and
 * the others let through.
 */
#include "tools/dev_indexer/store.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "tools/dev_indexer/database.hpp"

namespace kelo::dev_indexer {
namespace {

namespace fs = std::filesystem;

// A parameter's member, with invalid_params when it is missing or of the wrong kind.
const json& member(const json& params, const char* key) {
  // The returned reference points into `params`, so it is good only as long as `params` lives.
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
  // An explicit null counts as absent, so {"limit": null} gives the fallback.
  if (it == params.end() || it->is_null()) return fallback;
  // An unsigned number too large for int64 turns negative in the conversion, so it is refused here
  // as well.
  if (!it->is_number_integer() || it->get<std::int64_t>() < 0) {
    fail(invalid_params, std::string("Parameter ") + key + " must be a non-negative integer");
  }
  return it->get<std::int64_t>();
}

}  // namespace

void check_database_name(const std::string& name) {
  // The name becomes part of a file path. With neither "." nor "/" admitted, names such as ".." or
  // "a/b" cannot point outside the data directory.
  const bool ok = !name.empty() && name.size() <= 64 &&
                  std::all_of(name.begin(), name.end(), [](char c) { return is_name_char(c) || c == '-'; });
  if (!ok) {
    // The replace handler keeps dump from throwing on a name that is not valid UTF-8, so the
    // caller still gets this message.
    fail(invalid_params, "Invalid database name " + json(name).dump(-1, ' ', false, json::error_handler_t::replace) +
                             ": use 1 to 64 letters, digits, \"_\" or \"-\"");
  }
}

Store::Store(std::string data_dir) : data_dir_(std::move(data_dir)) {}
// Defined here and not in the header because destroying the unique_ptr members needs the complete
// Database type.
Store::~Store() = default;

std::string Store::file_of(const std::string& name) const { return data_dir_ + "/" + name + ".db"; }

// The caller must hold mutex_. The reference stays good until the entry is erased from open_, so
// it must not be kept after the lock is released.
Database& Store::open(const std::string& name) {
  check_database_name(name);
  std::error_code ec;
  const bool exists = fs::is_regular_file(file_of(name), ec);
  auto it = open_.find(name);
  if (!exists) {
    // The file was removed while its handle was cached; dropping the handle keeps a later database
    // of the same name from being served by the old one.
    if (it != open_.end()) open_.erase(it);
    fail(application_error, "Database not found: " + name);
  }
  if (it == open_.end()) {
    // Opening passes false and no fields, where create passes true and the parsed ones.
    it = open_.emplace(name, std::make_unique<Database>(name, file_of(name), false, std::vector<Field>{})).first;
  }
  return *it->second;
}

Database& Store::selected() {
  if (!selected_) fail(application_error, "No database selected");
  // Going through open each time reopens a selected database that was closed, and reports one
  // whose file has vanished.
  return open(*selected_);
}

namespace {
std::vector<std::string> database_names(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    // Only the last extension counts: "books.db" is taken, while "books.db-journal" has the
    // extension ".db-journal" and is skipped.
    if (!entry.is_regular_file(ec) || entry.path().extension() != ".db") continue;
    const std::string stem = entry.path().stem().string();
    try {
      // The exception serves as a filter: a file whose stem could not be a database name is passed
      // over. This also keeps the names returned here acceptable to open.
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
      // A file that fails to open adds nothing to the total, yet it still counts in `databases`,
      // which is the number of names found.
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
  // symlink_status does not follow links, so even a link to a missing target counts as existing
  // and is not written through.
  if (fs::exists(fs::symlink_status(path, ec))) fail(application_error, "Database already exists: " + name);
  try {
    open_[name] = std::make_unique<Database>(name, path, true, fields);
  } catch (...) {
    // The constructor may fail after the file was made. Dropping the entry and removing the file
    // with its journal frees the name for another try, and passing `ec` keeps the cleanup from
    // throwing over the original error.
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
  // Called for its checks: it refuses a bad name or a missing file before any path is deleted.
  open(name);
  // The handle is closed before its files are removed.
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
  // The selection is left alone, so closing the selected database only means that the next call
  // using it opens it again.
  const bool was_open = open_.erase(name) > 0;
  return {{"success", true}, {"was_open", was_open}};
}

json Store::select(const json& params) {
  const std::string name = string_member(params, "name");
  std::lock_guard lock(mutex_);
  // Opening comes before the assignment, so a failed select keeps the earlier selection.
  Database& db = open(name);
  selected_ = name;
  return {{"success", true}, {"name", name}, {"doc_count", db.doc_count()}};
}

json Store::info(const json&) {
  std::lock_guard lock(mutex_);
  // selected() throws when nothing is selected, which is what makes the use of *selected_ below
  // valid.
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
  // Wrapping the document in an array of one lets single and batch adds share the same staging
  // path.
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
  // The clock starts before the lock is taken, so took_ms includes time spent waiting for other
  // calls.
  const auto started = std::chrono::steady_clock::now();
  const json& query = member(params, "query");
  const std::int64_t limit = count_member(params, "limit", 10);
  const std::int64_t offset = count_member(params, "offset", 0);
  std::lock_guard lock(mutex_);
  Database& db = selected();
  const Plan plan = db.plan(query);
  // The total comes from the plan alone, without limit or offset: three matches with limit 2
  // report total_hits 3 and two hits.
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
