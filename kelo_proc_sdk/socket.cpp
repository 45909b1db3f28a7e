/*
 * Falls through the environment lookups in order, the full override first, so later variables
 * matter only when earlier ones give nothing; the overload without arguments applies this to the
 * process environment.
 */
#include "kelo_proc_sdk/socket.hpp"
#include "kelo_proc_sdk/socket_rule.hpp"

#include <optional>
#include <utility>

#include "common/socket_directory.hpp"

namespace kelo::proc {

std::string default_path() { return default_path(process_env); }

std::string default_path(const EnvLookup& lookup) {
  if (std::optional<std::string> socket = utf8_env(lookup, "KELO_PROC_SOCKET")) return std::move(*socket);
  std::optional<std::string> base = socket_dir_from_env(lookup);
  if (!base) base = join_path(utf8_env(lookup, "HOME").value_or("/tmp"), sockets_under_home);
  return service_socket(std::move(*base), "kelo_proc", "rpc.sock");
}

}  // namespace kelo::proc
