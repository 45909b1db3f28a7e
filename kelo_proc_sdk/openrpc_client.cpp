/*
 * Wraps one JSON-RPC transport in a typed client that sends log records and passes transport
 * errors back as they come, with replies going through a strict reader that throws on a malformed
 * id.
 */
#include "kelo_proc_sdk/openrpc_client.hpp"

#include <limits>
#include <utility>

namespace kelo::proc {

void from_json(const nlohmann::json& json, LogsInsertOutput& output) {
  if (!json.is_object()) {
    throw nlohmann::json::type_error::create(302, std::string("type must be object, but is ") + json.type_name(),
                                             &json);
  }
  // Filled apart from `output`, so a throw below leaves the caller's value as it was, and an
  // object without `logid` still clears an older id.
  LogsInsertOutput read;
  const auto logid = json.find("logid");
  if (logid != json.end() && !logid->is_null()) {
    // Tested before is_number_integer(), which is also true for unsigned values and would let
    // large ones past the range check.
    if (logid->is_number_unsigned()) {
      // Non-negative integers arrive as unsigned; the upper half does not fit.
      const auto value = logid->get<std::uint64_t>();
      // 9223372036854775807 passes and 9223372036854775808 throws; without the check the cast
      // would store the latter as a negative id.
      if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw nlohmann::json::out_of_range::create(
            406, "logid " + std::to_string(value) + " does not fit in a signed 64-bit integer", &*logid);
      }
      read.logid = static_cast<std::int64_t>(value);
    } else if (logid->is_number_integer()) {
      read.logid = logid->get<std::int64_t>();
    } else {
      // get<std::int64_t>() would quietly take a boolean or cut off a fraction.
      throw nlohmann::json::type_error::create(
          302, std::string("logid must be an integer, but is ") + logid->type_name(), &*logid);
    }
  }
  output = std::move(read);
}

boost::asio::awaitable<rpc::Result<KeloProcRPCAPIClient>> KeloProcRPCAPIClient::connect_unix(std::string socket_path) {
  rpc::Result<rpc::OpenRpcTransport> transport = co_await rpc::connect_unix(std::move(socket_path));
  if (!transport) co_return std::move(transport).error();
  co_return KeloProcRPCAPIClient(std::move(*transport));
}

boost::asio::awaitable<rpc::Result<LogsInsertOutput>> KeloProcRPCAPIClient::logs_insert(LogsInsertInput input) const {
  co_return co_await transport_.call<LogsInsertOutput>("logs.insert", std::move(input));
}

}  // namespace kelo::proc
