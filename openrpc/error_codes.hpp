#pragma once

// The error codes of JSON-RPC 2.0, as an error object's `code` carries them (JsonRpcError::code,
// OpenRpcError::Rpc::code).

#include <cstdint>

namespace kelo::rpc::error_codes {

inline constexpr std::int64_t parse_error = -32700;      // the request is not JSON
inline constexpr std::int64_t invalid_request = -32600;  // JSON, but not a request object
inline constexpr std::int64_t method_not_found = -32601;
inline constexpr std::int64_t invalid_params = -32602;
inline constexpr std::int64_t internal_error = -32603;
// The first of the codes from -32000 to -32099 that the protocol leaves to each server's own
// errors.
inline constexpr std::int64_t server_error = -32000;

}  // namespace kelo::rpc::error_codes
