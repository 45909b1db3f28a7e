#pragma once

#include <string>

namespace kelo::test {

// Leaves a socket file at `path` that nobody listens on, as a crashed run leaves it: connecting
// to it is refused. Throws when the bind fails.
void make_stale_socket(const std::string& path);

}  // namespace kelo::test
