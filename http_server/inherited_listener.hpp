#pragma once

// A listening socket handed over by the service manager when the process starts (socket
// activation, sd_listen_fds(3)): LISTEN_PID names the process the sockets are for, LISTEN_FDS how
// many there are, from descriptor 3 on. The service manager keeps the socket open, so connections
// wait in its queue while the server restarts, and owns its file.

#include <sys/types.h>

#include <optional>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "http_server/os_error.hpp"

namespace kelo::http {

// The socket-activation variables the process was started with.
struct ListenEnvironment {
  std::optional<std::string> pid;  // LISTEN_PID
  std::optional<std::string> fds;  // LISTEN_FDS
};

// Reads LISTEN_PID and LISTEN_FDS and removes them, and LISTEN_FDNAMES, from the environment, so
// that no child process takes the sockets for its own. It changes the environment: call it before
// any other thread runs.
ListenEnvironment take_listen_environment();

struct InheritedListener {
  boost::asio::local::stream_protocol::acceptor acceptor;
  std::string address;  // the path it listens at, or "@name" for an abstract address
};

// The listener handed to process `self`: nothing when LISTEN_PID is absent or names another
// process (then the sockets are not this one's); the socket on descriptor 3 when LISTEN_FDS hands
// over exactly one listening Unix-domain stream socket; otherwise an error that says what is wrong.
std::variant<std::monostate, InheritedListener, OsError> adopt_inherited_listener(
    const boost::asio::any_io_executor& executor, const ListenEnvironment& environment, pid_t self);

}  // namespace kelo::http
