#pragma once

#include <sys/un.h>

#include <string>

namespace kelo::test {

// The address of the Unix socket at `path` (cut to what the address holds).
sockaddr_un unix_address(const std::string& path);

// Leaves a socket file at `path` that nobody listens on, as a crashed run leaves it: connecting
// to it is refused. Throws when the bind fails.
void make_stale_socket(const std::string& path);

}  // namespace kelo::test
