#include "kelo_proc_sdk/socket.hpp"

#include <cstdlib>

#include "common/path.hpp"
#include "common/utf8.hpp"

namespace kelo::proc {
namespace {

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::string default_path() { return default_path(process_env); }

std::string default_path(const EnvLookup& lookup) {
  const auto usable = [&lookup](const char* name) -> std::optional<std::string> {
    std::optional<std::string> value = lookup(name);
    if (value && !kelo::is_valid_utf8(*value)) return std::nullopt;
    return value;
  };

  if (std::optional<std::string> socket = usable("KELO_PROC_SOCKET")) return std::move(*socket);

  std::string root;
  if (std::optional<std::string> dir = usable("KELO_SOCKET_DIR")) {
    root = std::move(*dir);
  } else {
    root = kelo::join_path(usable("HOME").value_or("/tmp"), "kelo/var/sockets");
  }
  return kelo::join_path(kelo::join_path(std::move(root), "kelo_proc"), "rpc.sock");
}

}  // namespace kelo::proc
