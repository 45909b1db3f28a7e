#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "openrpc/result.hpp"
#include "openrpc/transport.hpp"

namespace kelo::proc {

// The params of "logs.insert": one log record for the process manager.
struct LogsInsertInput {
  std::string src;
  std::string content;
  std::optional<std::string> context_name;
  std::optional<std::int64_t> loglevel;
  std::optional<bool> error;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::int64_t> epoch;
};

// Written as an object with the members in declaration order; a member without a value is left
// out, never written as null. Generic over the JSON type so that an order-keeping one keeps it.
template <class BasicJson>
void to_json(BasicJson& json, const LogsInsertInput& input) {
  json = BasicJson::object();
  json["src"] = input.src;
  json["content"] = input.content;
  if (input.context_name) json["context_name"] = *input.context_name;
  if (input.loglevel) json["loglevel"] = *input.loglevel;
  if (input.error) json["error"] = *input.error;
  if (input.tags) json["tags"] = *input.tags;
  if (input.epoch) json["epoch"] = *input.epoch;
}

// The result of "logs.insert".
struct LogsInsertOutput {
  std::optional<std::int64_t> logid;  // absent or null in the reply: none
};

// Reads an object; members other than `logid` are ignored. Throws nlohmann's type_error when the
// value is not an object or `logid` is not an integer, and its out_of_range when `logid` does
// not fit in 64 signed bits; the transport turns either into Deserialization.
void from_json(const nlohmann::json& json, LogsInsertOutput& output);

// The typed client of the process manager's JSON-RPC interface: one transport, nothing else.
class KeloProcRPCAPIClient {
 public:
  // A client over HTTP on the Unix socket at `socket_path`, after one probe connection. The
  // transport's error comes back unchanged.
  static boost::asio::awaitable<rpc::Result<KeloProcRPCAPIClient>> connect_unix(std::string socket_path);

  // One "logs.insert" call on a fresh connection. The client must outlive the call; calls may
  // run concurrently.
  boost::asio::awaitable<rpc::Result<LogsInsertOutput>> logs_insert(LogsInsertInput input) const;

  const rpc::OpenRpcTransport& transport() const noexcept { return transport_; }

 private:
  explicit KeloProcRPCAPIClient(rpc::OpenRpcTransport transport) : transport_(std::move(transport)) {}

  rpc::OpenRpcTransport transport_;
};

}  // namespace kelo::proc
