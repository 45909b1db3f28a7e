#pragma once

// Answers JSON-RPC `logs.insert` at POST /rpc and prints each record as one line.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>

#include "kelo_indexer_ui/http/handler.hpp"

namespace kelo::sink {

class SinkHandler final : public http::Handler {
 public:
  explicit SinkHandler(std::ostream& out) : out_(out) {}
  http::Response handle(http::Request& request) const override;

 private:
  std::ostream& out_;
  mutable std::mutex out_mutex_;  // connections run on several threads
  mutable std::atomic<std::int64_t> next_logid_{1};
};

}  // namespace kelo::sink
