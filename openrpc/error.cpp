/*
 * Builds, classifies and renders the library's error value. The factories each wrap their text in
 * one alternative of the variant, and the two from_ functions map JSON and HTTP client failures
 * onto those factories. For logs, to_string combines the name from kind_name with the message, and
 * for Rpc also the code and data; the stream operator prints the same line.
 */
#include "openrpc/error.hpp"

#include <ostream>

#include "openrpc/http_client.hpp"

namespace kelo::rpc {
namespace {

// Texts from peers may hold line breaks; a log line must stay one line.
void append_one_line(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      // Appends two characters, a backslash and an n, in place of the line break. Backslashes
      // already in the text are not doubled, so the output is for reading, not for parsing back.
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

}  // namespace

OpenRpcError OpenRpcError::connection(std::string message) {
  // The Variant turns into an OpenRpcError through the class's implicit constructor; the other
  // factories rely on it too.
  return Variant{std::in_place_type<Connection>, Connection{std::move(message)}};
}
OpenRpcError OpenRpcError::serialization(std::string message) {
  return Variant{std::in_place_type<Serialization>, Serialization{std::move(message)}};
}
OpenRpcError OpenRpcError::deserialization(std::string message) {
  return Variant{std::in_place_type<Deserialization>, Deserialization{std::move(message)}};
}
OpenRpcError OpenRpcError::http(std::string message) {
  return Variant{std::in_place_type<Http>, Http{std::move(message)}};
}
OpenRpcError OpenRpcError::rpc(std::int64_t code, std::string message, std::optional<nlohmann::json> data) {
  return Variant{std::in_place_type<Rpc>, Rpc{code, std::move(message), std::move(data)}};
}
OpenRpcError OpenRpcError::timeout(std::string message) {
  return Variant{std::in_place_type<Timeout>, Timeout{std::move(message)}};
}
OpenRpcError OpenRpcError::invalid_response(std::string message) {
  return Variant{std::in_place_type<InvalidResponse>, InvalidResponse{std::move(message)}};
}

// Yields Serialization for any JSON exception, so code that reads replies has to build its
// Deserialization error itself, as read_rpc_response does.
OpenRpcError OpenRpcError::from_json_error(const nlohmann::json::exception& error) {
  return serialization(error.what());
}

OpenRpcError OpenRpcError::from_http_client_error(const HttpClientError& error) {
  switch (error.kind) {
    case HttpClientError::Kind::Timeout: return timeout(error.message);
    case HttpClientError::Kind::Connect: return connection(error.message);
    // Leaves the switch for the Http error below, the catch-all for failures that are neither a
    // time-out nor a connect problem.
    case HttpClientError::Kind::Other: break;
  }
  return http(error.message);
}

const std::string& OpenRpcError::message() const noexcept {
  // Compiles only while every alternative has a `message` member. The explicit return type keeps
  // this a reference into the held alternative instead of a copy, valid as long as the error lives
  // unchanged.
  return std::visit([](const auto& v) -> const std::string& { return v.message; }, value_);
}

// For example, code -32000 with message "rejected" and data {"a":1} gives `Rpc -32000: rejected
// (data: {"a":1})`.
std::string OpenRpcError::to_string() const {
  std::string out = kind_name(kind());
  if (const auto* rpc = get_if<Rpc>()) {
    out += ' ';
    out += std::to_string(rpc->code);
  }
  out += ": ";
  append_one_line(out, message());
  // Data needs no append_one_line: a compact dump has no line breaks of its own and escapes those
  // inside strings.
  if (const auto* rpc = get_if<Rpc>(); rpc != nullptr && rpc->data) {
    out += " (data: ";
    // Replacing keeps the rendering total even for data built by hand with invalid UTF-8.
    out += rpc->data->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out += ')';
  }
  return out;
}

const char* kind_name(OpenRpcError::Kind kind) noexcept {
  switch (kind) {
    case OpenRpcError::Kind::Connection: return "Connection";
    case OpenRpcError::Kind::Serialization: return "Serialization";
    case OpenRpcError::Kind::Deserialization: return "Deserialization";
    case OpenRpcError::Kind::Http: return "Http";
    case OpenRpcError::Kind::Rpc: return "Rpc";
    case OpenRpcError::Kind::Timeout: return "Timeout";
    case OpenRpcError::Kind::InvalidResponse: return "InvalidResponse";
  }
  // Reached only by a value outside the enumeration, such as one made by a cast.
  return "Unknown";
}

std::ostream& operator<<(std::ostream& out, const OpenRpcError& error) { return out << error.to_string(); }

}  // namespace kelo::rpc
