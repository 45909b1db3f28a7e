#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <optional>
#include <string>
#include <utility>

namespace kelo::test {

// The address of the Unix socket at `path` (cut to what the address holds).
sockaddr_un unix_address(const std::string& path);

// Leaves a socket file at `path` that nobody listens on, as a crashed run leaves it: connecting
// to it is refused. Throws when the bind fails.
void make_stale_socket(const std::string& path);

// The identity of the file at `path` itself (not what a link there points to), so a test sees
// whether a socket file was replaced or left alone; nullopt when there is none.
std::optional<std::pair<dev_t, ino_t>> file_id(const std::string& path);

}  // namespace kelo::test
