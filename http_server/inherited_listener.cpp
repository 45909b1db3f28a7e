/*
 * Turns the service manager's environment variables into an acceptor on descriptor 3.
 * take_listen_environment moves the variables into a struct, and adopt_inherited_listener works
 * from that alone: it settles whether the sockets are for this process, then that there is exactly
 * one, then that the descriptor is a listening Unix stream socket, and only then hands it to the
 * acceptor. The acceptor owns the descriptor once assign succeeds; an error return before that
 * leaves it open.
 */
#include "http_server/inherited_listener.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "common/environment.hpp"

namespace kelo::http {
namespace {

// The first descriptor the service manager hands over (SD_LISTEN_FDS_START).
constexpr int first_handed_over_descriptor = 3;
constexpr std::string_view handed_over = "the socket handed over by the service manager (descriptor 3)";

std::error_code errc(std::errc value) { return std::make_error_code(value); }
// Reads errno, so it has to run before another call can overwrite it.
std::error_code last_error() { return {errno, std::system_category()}; }

// A decimal number without sign or blanks, as the service manager writes them.
std::optional<unsigned long> parse_decimal(const std::string& text) {
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit and still reports success, so "12x"
  // is caught only by comparing the end. A number too large for the type sets the error.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A failed query gives nullopt, which equals no expected value, so the callers' comparisons with
// != refuse the descriptor in that case too.
std::optional<int> socket_option(int fd, int name) {
  int value = 0;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, name, &value, &length) != 0) return std::nullopt;
  return value;
}

// The address the socket is bound to, as text: the path, or "@" and the name of an abstract one.
std::optional<std::string> local_address(int fd) {
  sockaddr_un address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  // The returned length counts the bytes before sun_path as well. An abstract name has no
  // terminator and is measured by this length alone: a zero byte and "abc" give 4, and the result
  // is "@abc". An unbound socket gives 0 and an empty text.
  const std::size_t path_length = length - offsetof(sockaddr_un, sun_path);
  if (path_length > 0 && address.sun_path[0] == '\0') {
    return "@" + std::string(address.sun_path + 1, path_length - 1);
  }
  // For a path the length may include the terminator, so the text ends at the first zero byte, and
  // the search stays within the bytes reported.
  return std::string(address.sun_path, ::strnlen(address.sun_path, path_length));
}

// What is wrong with the descriptor for a server on a Unix socket, if anything.
std::optional<OsError> unfit_for_listening(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return OsError{std::string(handed_over) + " is not open", last_error()};
  if (!S_ISSOCK(status.st_mode))
    return OsError{std::string(handed_over) + " is not a socket", errc(std::errc::not_a_socket)};
  if (socket_option(fd, SO_DOMAIN) != AF_UNIX) {
    return OsError{std::string(handed_over) + " is not a Unix-domain socket",
                   errc(std::errc::address_family_not_supported)};
  }
  if (socket_option(fd, SO_TYPE) != SOCK_STREAM) {
    return OsError{std::string(handed_over) + " is not a stream socket", errc(std::errc::wrong_protocol_type)};
  }
  if (socket_option(fd, SO_ACCEPTCONN) != 1) {
    return OsError{std::string(handed_over) + " is not listening", errc(std::errc::invalid_argument)};
  }
  return std::nullopt;
}

}  // namespace

ListenEnvironment take_listen_environment() {
  // The values are copied into strings here, before the variables are removed below.
  ListenEnvironment taken{process_env("LISTEN_PID"), process_env("LISTEN_FDS")};
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  return taken;
}

std::variant<std::monostate, InheritedListener, OsError> adopt_inherited_listener(
    const boost::asio::any_io_executor& executor, const ListenEnvironment& environment, pid_t self) {
  // Without LISTEN_PID nothing was handed over, and LISTEN_FDS is not looked at even if it is set.
  if (!environment.pid) return std::monostate{};
  const auto pid = parse_decimal(*environment.pid);
  if (!pid || *pid == 0) {
    return OsError{"LISTEN_PID is not a process id: \"" + *environment.pid + "\"", errc(std::errc::invalid_argument)};
  }
  if (*pid != static_cast<unsigned long>(self)) return std::monostate{};  // another process's sockets

  if (!environment.fds) {
    return OsError{"LISTEN_PID names this process, but LISTEN_FDS is not set", errc(std::errc::invalid_argument)};
  }
  const auto count = parse_decimal(*environment.fds);
  if (!count) {
    return OsError{"LISTEN_FDS is not a number of descriptors: \"" + *environment.fds + "\"",
                   errc(std::errc::invalid_argument)};
  }
  // Zero is an error as well, because LISTEN_PID has already named this process.
  if (*count != 1) {
    return OsError{"the service manager handed over " + std::to_string(*count) +
                       " sockets (LISTEN_FDS), and this service listens on exactly one",
                   errc(std::errc::invalid_argument)};
  }
  const int fd = first_handed_over_descriptor;
  // These checks come before assign, which is told the protocol.
  if (auto unfit = unfit_for_listening(fd)) return std::move(*unfit);
  const auto address = local_address(fd);
  if (!address) return OsError{std::string(handed_over) + " has no address", last_error()};

  ::fcntl(fd, F_SETFD, FD_CLOEXEC);  // a child never gets it
  boost::asio::local::stream_protocol::acceptor acceptor(executor);
  boost::system::error_code ec;
  acceptor.assign(boost::asio::local::stream_protocol(), fd, ec);
  if (ec) return OsError{std::string(handed_over) + " cannot be used", ec};
  return InheritedListener{std::move(acceptor), *address};
}

}  // namespace kelo::http
