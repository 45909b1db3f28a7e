#pragma once

// The listening Unix-domain socket of the service.

#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "kelo_indexer_ui/os_error.hpp"

namespace kelo::ui {

// Creates the socket's directory and its missing ancestors (mode 0777 before the umask), removes a
// socket file left at the path (anything else there stays, and the bind then fails), then binds and
// listens with the largest backlog the system allows.
std::variant<boost::asio::local::stream_protocol::acceptor, OsError> listen_unix(
    const boost::asio::any_io_executor& executor, const std::string& path);

// Removes the file at `path` when it is a socket; every error is ignored.
void remove_socket_file(const std::string& path);

}  // namespace kelo::ui
