#pragma once

// One thread of the ceiling server: its own epoll set, on which it serves the connections handed
// to it. Every request gets the same prepared answer; requests are taken to have no body.

#include <cstddef>
#include <string_view>
#include <thread>

namespace kelo::bench {

// The answer every request gets. A small one is written from memory; a large one is sent from its
// file with sendfile, which on a Unix socket hands the page-cache pages over without copying.
struct PreparedAnswer {
  std::string_view bytes;
  int file = -1;  // the same bytes, open for reading
  bool from_file = false;
};

class CeilingWorker {
 public:
  explicit CeilingWorker(const PreparedAnswer& answer);
  ~CeilingWorker() = delete;  // runs until the process ends
  CeilingWorker(const CeilingWorker&) = delete;
  CeilingWorker& operator=(const CeilingWorker&) = delete;

  // Takes over an accepted non-blocking connection; callable from any thread.
  void adopt(int connection);

 private:
  struct Connection;

  void run();
  bool read_requests(Connection& c);  // false when it closed the connection
  void send_answers(Connection& c);
  void watch(Connection& c, bool writable);
  void close(Connection& c);

  const PreparedAnswer& answer_;
  int epoll_ = -1;
  std::thread thread_;
};

}  // namespace kelo::bench
