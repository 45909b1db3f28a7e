#pragma once

// A plain client for tests: raw bytes over a Unix-domain socket and a strict reader of the answers.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelo::test {

struct HttpAnswer {
  std::string status_line;  // without the line break
  int status = 0;
  std::vector<std::pair<std::string, std::string>> fields;  // names in lower case, in order
  std::string body;

  // The value of the only line with this name; nullopt when there is none.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t count(std::string_view name) const;
};

class UnixClient {
 public:
  explicit UnixClient(const std::string& socket_path);  // throws when it cannot connect
  explicit UnixClient(int connected_fd);                // takes over the descriptor
  ~UnixClient();
  UnixClient(const UnixClient&) = delete;
  UnixClient& operator=(const UnixClient&) = delete;

  void send(std::string_view bytes);
  void shutdown_write();

  // Reads one answer framed by its content-length (no body for an answer to HEAD); nullopt when
  // the connection ends or stays silent for `limit` before a whole answer arrived.
  std::optional<HttpAnswer> read_answer(bool to_head = false,
                                        std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Reads and drops at most `most` bytes of what has arrived, without waiting; gives how many.
  std::size_t take(std::size_t most);

  // True when the peer closes the connection with nothing more to read within `limit`.
  bool closed_by_peer(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  bool fill(std::chrono::milliseconds limit);  // reads more into pending_; false on end or silence

  int fd_ = -1;
  std::string pending_;
};

// One request on a fresh connection, one answer.
std::optional<HttpAnswer> round_trip(const std::string& socket_path, std::string_view request, bool to_head = false);

}  // namespace kelo::test
