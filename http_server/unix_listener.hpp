#pragma once

// The listening Unix-domain socket of a server.

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "http_server/os_error.hpp"

namespace kelo::http {

// The socket file a listener bound, known by its device and inode: another instance started on the
// same path later replaces the file with its own, which must then stay.
class BoundSocketFile {
 public:
  BoundSocketFile(std::string path, dev_t device, ino_t inode)
      : path_(std::move(path)), device_(device), inode_(inode) {}

  // Removes the file while it is still the one bound; a file that has gone or is another one is
  // left alone. Gives the error of a removal that failed.
  std::optional<OsError> remove() const;

 private:
  std::string path_;
  dev_t device_;
  ino_t inode_;
};

struct UnixListener {
  boost::asio::local::stream_protocol::acceptor acceptor;
  BoundSocketFile file;
};

// Creates the socket's directory and its missing ancestors (mode 0777 before the umask), removes a
// socket file left at the path (anything else there stays, and the bind then fails saying so), then
// binds and listens with the largest backlog the system allows. When a running server still answers
// on the socket file it removes, it first writes a "Warning: ..." line naming the path to standard
// error: that server runs on, no longer reachable through the path.
std::variant<UnixListener, OsError> listen_unix(const boost::asio::any_io_executor& executor, const std::string& path);

}  // namespace kelo::http
