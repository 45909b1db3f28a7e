#pragma once

// How the development indexer's calls fail: with a JSON-RPC error object, thrown as RpcFailure.

#include <cstdint>
#include <string>

#include "openrpc/error_codes.hpp"
#include "tools/json_rpc/rpc_failure.hpp"

namespace kelo::dev_indexer {

using tools::json;
using tools::RpcFailure;

// The codes of the indexer's failures: parameters it cannot use, and its own errors (no such
// database, a storage error).
using rpc::error_codes::invalid_params;
inline constexpr std::int64_t application_error = rpc::error_codes::server_error;

[[noreturn]] inline void fail(std::int64_t code, const std::string& message) { throw RpcFailure(code, message); }

}  // namespace kelo::dev_indexer
