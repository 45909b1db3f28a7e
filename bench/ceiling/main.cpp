// kelo_ceiling: the fastest a server on this machine can answer, for comparison. It serves a Unix
// socket with one epoll loop per thread and answers every request with the same prepared bytes,
// read from a file (a real answer of the service, status line and headers included), keeping the
// connection open. It parses only where each request head ends, so requests must have no body.
// SIGINT or SIGTERM removes the socket file and ends it at once.

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "bench/ceiling/ceiling_worker.hpp"
#include "bench/common/usable_cores.hpp"

namespace {

using kelo::bench::CeilingWorker;
using kelo::bench::PreparedAnswer;
using kelo::bench::usable_cores;

// Answers up to this size are written from memory; larger ones go out with sendfile, for the page
// about 1.7 times as fast here as writing it.
constexpr std::size_t largest_written_answer = 16 * 1024;

[[noreturn]] void fail(const std::string& what) {
  std::cerr << "kelo_ceiling: " << what << ": " << std::strerror(errno) << std::endl;
  std::exit(1);
}

int listen_unix(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    fail("bind " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail("bind " + path);
  if (::listen(fd, SOMAXCONN) != 0) fail("listen " + path);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Answers every request with one prepared answer, as fast as it can", "kelo_ceiling"};
  std::string path, answer_path;
  unsigned threads = 0;
  app.add_option("--unix", path, "socket path")->required();
  app.add_option("--answer", answer_path, "file holding the whole answer: status line, headers and body")
      ->required()
      ->check(CLI::ExistingFile);
  app.add_option("--threads", threads, "serving threads (default: one per usable core)");
  CLI11_PARSE(app, argc, argv);

  std::ifstream in(answer_path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.empty()) {
    std::cerr << "kelo_ceiling: " << answer_path << " is empty" << std::endl;
    return 1;
  }
  PreparedAnswer answer{bytes, ::open(answer_path.c_str(), O_RDONLY | O_CLOEXEC),
                        bytes.size() > largest_written_answer};
  if (answer.file < 0) fail("open " + answer_path);

  // Blocked in every thread; the main thread takes them from a signalfd.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  const int signals = ::signalfd(-1, &stop_signals, SFD_CLOEXEC);
  if (signals < 0) fail("signalfd");

  const int listener = listen_unix(path);
  std::vector<CeilingWorker*> workers;  // they serve until the process ends
  for (unsigned i = 0; i < (threads > 0 ? threads : usable_cores()); ++i) workers.push_back(new CeilingWorker(answer));

  // Accepts here and deals the connections out in turn, so every thread gets its share.
  std::size_t next = 0;
  while (true) {
    pollfd waits[2] = {{listener, POLLIN, 0}, {signals, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    if (waits[1].revents != 0) break;
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (connection < 0) {
      // Out of descriptors: wait for some to be closed instead of spinning on the ready listener.
      if (errno == EMFILE || errno == ENFILE) ::usleep(1000);
      continue;
    }
    workers[next++ % workers.size()]->adopt(connection);
  }
  ::unlink(path.c_str());
  // The workers never return; the open connections end with the process.
  ::_exit(0);
}
