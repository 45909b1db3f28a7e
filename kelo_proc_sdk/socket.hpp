#pragma once

#include <string>

namespace kelo::proc {

// Where the process manager's socket is: KELO_PROC_SOCKET as it stands (even empty); otherwise
// "kelo_proc/rpc.sock" under KELO_SOCKET_DIR, or under HOME (else "/tmp") joined with
// "kelo/var/sockets". A value that is not valid UTF-8 counts as unset. Reads the process
// environment on every call, so a changed environment is followed at once.
std::string default_path();

}  // namespace kelo::proc
