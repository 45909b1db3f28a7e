#include "test_support/raw_http.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "test_support/socket_files.hpp"

namespace kelo::test {

std::optional<std::string> HttpAnswer::header(std::string_view name) const {
  std::optional<std::string> value;
  for (const auto& [n, v] : fields) {
    if (n == name) {
      if (value) return std::nullopt;
      value = v;
    }
  }
  return value;
}

std::size_t HttpAnswer::count(std::string_view name) const {
  return std::count_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
}

UnixClient::UnixClient(const std::string& socket_path) {
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = unix_address(socket_path);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    throw std::runtime_error("cannot connect to " + socket_path + ": " + std::strerror(errno));
  }
}

UnixClient::UnixClient(int connected_fd) : fd_(connected_fd) {}

UnixClient::~UnixClient() { ::close(fd_); }

void UnixClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error(std::string("send failed: ") + std::strerror(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void UnixClient::shutdown_write() { ::shutdown(fd_, SHUT_WR); }

bool UnixClient::fill(std::chrono::milliseconds limit) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char chunk[65536];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  pending_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<HttpAnswer> UnixClient::read_answer(bool to_head, std::chrono::milliseconds limit) {
  std::size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(limit)) return std::nullopt;
  }
  HttpAnswer answer;
  const std::string head = pending_.substr(0, end);
  pending_.erase(0, end + 4);

  std::size_t line_end = head.find("\r\n");
  answer.status_line = head.substr(0, line_end);
  if (answer.status_line.size() < 12) return std::nullopt;
  answer.status = std::stoi(answer.status_line.substr(9, 3));
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    answer.fields.emplace_back(std::move(name), std::move(value));
  }

  const auto length = answer.header("content-length");
  const std::size_t body_size = (to_head || !length) ? 0 : std::stoul(*length);
  while (pending_.size() < body_size) {
    if (!fill(limit)) return std::nullopt;
  }
  answer.body = pending_.substr(0, body_size);
  pending_.erase(0, body_size);
  return answer;
}

std::size_t UnixClient::take(std::size_t most) {
  std::string bytes(most, '\0');
  const ssize_t n = ::recv(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool UnixClient::closed_by_peer(std::chrono::milliseconds limit) {
  if (!pending_.empty()) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char byte;
  const ssize_t n = ::recv(fd_, &byte, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

std::optional<HttpAnswer> round_trip(const std::string& socket_path, std::string_view request, bool to_head) {
  UnixClient client(socket_path);
  client.send(request);
  return client.read_answer(to_head);
}

}  // namespace kelo::test
