#include "http_server/unix_listener.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>

#include "common/stderr_line.hpp"

namespace kelo::http {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// What is at `path` when it is not a socket, for the message; nothing when it is one or nothing is
// there.
std::optional<std::string_view> obstacle_at(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || S_ISSOCK(status.st_mode)) return std::nullopt;
  if (S_ISDIR(status.st_mode)) return "a directory";
  if (S_ISREG(status.st_mode)) return "a regular file";
  if (S_ISLNK(status.st_mode)) return "a symbolic link";
  return "a file that is not a socket";
}

// Whether a server accepts connections on the socket file at `path` now. The connection is made
// without waiting (a listener with a full queue counts as running) and closed at once.
bool answers_connections(const std::string& path) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  const bool answered = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
                        errno == EAGAIN || errno == EINPROGRESS;
  ::close(probe);
  return answered;
}

// Removes a socket file at `path`. One a running server still answers on is taken over all the
// same, and the operator told on standard error.
void remove_earlier_socket(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return;
  if (path.size() < sizeof(sockaddr_un::sun_path) && answers_connections(path)) {
    write_stderr_line(LinePriority::warning,
                      "Warning: a running instance answered on " + path +
                          "; this one takes the path over, and that one is no longer reachable through it");
  }
  ::unlink(path.c_str());
}

}  // namespace

std::optional<OsError> BoundSocketFile::remove() const {
  struct stat status {};
  if (::lstat(path_.c_str(), &status) != 0) return std::nullopt;  // gone: nothing to remove
  if (status.st_dev != device_ || status.st_ino != inode_) return std::nullopt;
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    return OsError{"failed to remove the socket file " + path_, last_error()};
  }
  return std::nullopt;
}

std::variant<UnixListener, OsError> listen_unix(const boost::asio::any_io_executor& executor, const std::string& path) {
  using boost::asio::local::stream_protocol;
  namespace fs = std::filesystem;

  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return OsError{"failed to create the socket directory " + parent.string(), ec};
  }

  remove_earlier_socket(path);

  const std::string bind_context = "failed to bind " + path;
  // An empty address would make the kernel pick an abstract one instead of failing.
  if (path.empty()) return OsError{bind_context, std::make_error_code(std::errc::no_such_file_or_directory)};
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    return OsError{bind_context, std::make_error_code(std::errc::filename_too_long)};
  }

  stream_protocol::acceptor acceptor(executor);
  boost::system::error_code ec;
  acceptor.open(stream_protocol(), ec);
  if (!ec) acceptor.bind(stream_protocol::endpoint(path), ec);
  if (ec) {
    if (const auto obstacle = obstacle_at(path)) {
      return OsError{bind_context + ": " + std::string(*obstacle) + " is in the way, not a socket, and was left alone",
                     ec};
    }
    return OsError{bind_context, ec};
  }
  struct stat bound {};
  if (::lstat(path.c_str(), &bound) != 0) return OsError{bind_context, last_error()};
  // Linux caps the backlog at net.core.somaxconn, so asking for the most gives that limit.
  acceptor.listen(std::numeric_limits<int>::max(), ec);
  if (ec) return OsError{"failed to listen on " + path, ec};
  return UnixListener{std::move(acceptor), BoundSocketFile(path, bound.st_dev, bound.st_ino)};
}

}  // namespace kelo::http
