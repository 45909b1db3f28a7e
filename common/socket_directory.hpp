#pragma once

// Where the services of the family put their sockets: a base directory, then one directory per
// service, then the socket file ("$KELO_SOCKET_DIR/kelo_proc/rpc.sock"). The base is
// KELO_SOCKET_DIR; where that is unset, each program has its own fallback under HOME.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/environment.hpp"
#include "common/path.hpp"

namespace kelo {

// The base directory under a home directory.
inline constexpr std::string_view sockets_under_home = "kelo/var/sockets";

// KELO_SOCKET_DIR when it is set and valid UTF-8, also when it is empty (the socket paths are then
// relative); nothing otherwise.
inline std::optional<std::string> socket_dir_from_env(const EnvLookup& env) { return utf8_env(env, "KELO_SOCKET_DIR"); }

// The socket file `socket_file` of the service whose directory is `service_dir`, under `base`.
inline std::string service_socket(std::string base, std::string_view service_dir, std::string_view socket_file) {
  return join_path(join_path(std::move(base), service_dir), socket_file);
}

}  // namespace kelo
