#pragma once

// The indexes of the development indexer: one SQLite file per database under the data directory,
// with the selection that every call shares.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace kelo::dev_indexer {

// Members keep the order they came in: a stored document is given back as it was added.
using json = nlohmann::ordered_json;

inline constexpr int parse_error = -32700;
inline constexpr int invalid_request = -32600;
inline constexpr int method_not_found = -32601;
inline constexpr int invalid_params = -32602;
inline constexpr int application_error = -32000;

// Ends a call with a JSON-RPC error object.
class RpcFailure : public std::runtime_error {
 public:
  RpcFailure(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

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
