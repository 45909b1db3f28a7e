#pragma once

// The indexes of the development indexer: one SQLite file per database under the data directory,
// with the selection that every call shares.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tools/dev_indexer/failure.hpp"

namespace kelo::dev_indexer {

class Database;

// Every method locks one mutex: SQLite handles are never used by two threads at once, and the
// selection stays as the last db.select left it.
class Store {
 public:
  explicit Store(std::string data_dir);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  json stats();
  json list();
  json create(const json& params);
  json remove(const json& params);
  json close(const json& params);
  json select(const json& params);
  json info(const json& params);
  json schema(const json& params);
  json add(const json& params);
  json add_batch(const json& params);
  json delete_documents(const json& params);
  json commit(const json& params);
  json reload(const json& params);
  json query(const json& params);
  json count(const json& params);

 private:
  Database& open(const std::string& name);
  Database& selected();
  std::string file_of(const std::string& name) const;

  std::string data_dir_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Database>> open_;
  std::optional<std::string> selected_;
};

// Throws invalid_params unless the name is 1 to 64 letters, digits, "_" or "-".
void check_database_name(const std::string& name);

}  // namespace kelo::dev_indexer
