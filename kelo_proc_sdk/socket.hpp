#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kelo::proc {

// The value of an environment variable, or nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Where the process manager's socket is: KELO_PROC_SOCKET as it stands (even empty); otherwise
// "kelo_proc/rpc.sock" under KELO_SOCKET_DIR, or under HOME (else "/tmp") joined with
// "kelo/var/sockets". A value that is not valid UTF-8 counts as unset. Reads the process
// environment on every call, so a changed environment is followed at once.
std::string default_path();

// The same rule over `lookup` instead of the process environment.
std::string default_path(const EnvLookup& lookup);

}  // namespace kelo::proc
