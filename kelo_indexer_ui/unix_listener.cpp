#include "kelo_indexer_ui/unix_listener.hpp"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

namespace kelo::ui {

std::string OsError::describe() const {
  const char* name = strerrorname_np(code.value());
  return fmt::format("{}: {} (os error {}, {})", context, code.message(), code.value(), name ? name : "unknown");
}

void remove_socket_file(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) ::unlink(path.c_str());
}

std::variant<boost::asio::local::stream_protocol::acceptor, OsError> listen_unix(
    const boost::asio::any_io_executor& executor, const std::string& path) {
  using boost::asio::local::stream_protocol;
  namespace fs = std::filesystem;

  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return OsError{"failed to create the socket directory " + parent.string(), ec};
  }

  remove_socket_file(path);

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
  if (ec) return OsError{bind_context, ec};
  // Linux caps the backlog at net.core.somaxconn, so asking for the most gives that limit.
  acceptor.listen(std::numeric_limits<int>::max(), ec);
  if (ec) return OsError{"failed to listen on " + path, ec};
  return acceptor;
}

}  // namespace kelo::ui
