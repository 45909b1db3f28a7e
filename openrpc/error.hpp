#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace kelo::rpc {

struct HttpClientError;

// The one error type of the library: every operation returns one of these instead of throwing.
// The error owns all its texts, so it can be moved freely between threads and tasks.
class OpenRpcError {
 public:
  // The peer's socket could not be reached, or the HTTP connection could not be set up.
  struct Connection {
    std::string message;
    friend bool operator==(const Connection&, const Connection&) = default;
  };
  // The request could not be written as JSON; the writer's own text.
  struct Serialization {
    std::string message;
    friend bool operator==(const Serialization&, const Serialization&) = default;
  };
  // The reply is not UTF-8, not a readable envelope, or its result does not fit.
  struct Deserialization {
    std::string message;
    friend bool operator==(const Deserialization&, const Deserialization&) = default;
  };
  // The HTTP exchange failed after the connection was made.
  struct Http {
    std::string message;
    friend bool operator==(const Http&, const Http&) = default;
  };
  // The peer answered with a JSON-RPC error object; its members unchanged.
  struct Rpc {
    std::int64_t code = 0;
    std::string message;
    std::optional<nlohmann::json> data;
    friend bool operator==(const Rpc&, const Rpc&) = default;
  };
  struct Timeout {
    std::string message;
    friend bool operator==(const Timeout&, const Timeout&) = default;
  };
  // A readable reply that has neither a result nor an error.
  struct InvalidResponse {
    std::string message;
    friend bool operator==(const InvalidResponse&, const InvalidResponse&) = default;
  };

  using Variant = std::variant<Connection, Serialization, Deserialization, Http, Rpc, Timeout, InvalidResponse>;

  // Same order as the alternatives of Variant.
  enum class Kind { Connection, Serialization, Deserialization, Http, Rpc, Timeout, InvalidResponse };

  OpenRpcError(Variant value) : value_(std::move(value)) {}

  static OpenRpcError connection(std::string message);
  static OpenRpcError serialization(std::string message);
  static OpenRpcError deserialization(std::string message);
  static OpenRpcError http(std::string message);
  static OpenRpcError rpc(std::int64_t code, std::string message, std::optional<nlohmann::json> data = std::nullopt);
  static OpenRpcError timeout(std::string message);
  static OpenRpcError invalid_response(std::string message);

  // A failure of the JSON writer or reader where no message of our own applies.
  static OpenRpcError from_json_error(const nlohmann::json::exception& error);
  // A failure of the HTTP client: Timeout, Connection or Http as the client classified it.
  static OpenRpcError from_http_client_error(const HttpClientError& error);

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  const Variant& variant() const noexcept { return value_; }
  // The message of any variant; for Rpc the peer's message.
  const std::string& message() const noexcept;

  // The alternative if it is the held one, else null: `error.get_if<OpenRpcError::Rpc>()`.
  template <class V>
  const V* get_if() const noexcept {
    return std::get_if<V>(&value_);
  }

  // One line for logs, e.g. `Connection: Failed to connect to /x: No such file or directory`.
  // Line breaks inside the texts are escaped so the result never spans lines.
  std::string to_string() const;

  friend bool operator==(const OpenRpcError&, const OpenRpcError&) = default;

 private:
  Variant value_;
};

const char* kind_name(OpenRpcError::Kind kind) noexcept;

std::ostream& operator<<(std::ostream& out, const OpenRpcError& error);

}  // namespace kelo::rpc
