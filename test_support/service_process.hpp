#pragma once

// Runs the real service binary for a test: its arguments, environment and working directory set by
// the test, its standard output and error kept in files.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support/temp_dir.hpp"

namespace kelo::test {

// The body of every health answer of the service, byte for byte, and a request for one.
inline constexpr std::string_view expected_health = R"({"status":"ok","service":"kelo_indexer_ui","version":"0.1.3"})";
inline constexpr std::string_view get_health = "GET /health HTTP/1.1\r\nhost: x\r\n\r\n";

// Sanitizers keep shadow memory and histories beside the program's own, so a bound on what the
// program holds resident says nothing under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool resident_memory_is_the_programs_own = false;
#else
inline constexpr bool resident_memory_is_the_programs_own = true;
#endif

struct ProcessOptions {
  std::vector<std::string> args{};                          // after the program name
  std::map<std::string, std::optional<std::string>> env{};  // set, or (nullopt) removed
  std::string working_dir{};                                // empty: the test's own
  bool clear_env = false;                                   // start from an empty environment
  std::optional<unsigned long> open_files_limit{};          // soft and hard RLIMIT_NOFILE
  // Handed to the process as descriptor 3, as a service manager hands over a listening socket: with
  // LISTEN_FDS=1 and LISTEN_PID set to the process's own id, unless `env` says otherwise. -1: none.
  int handed_over_socket = -1;
  // JOURNAL_STREAM names the file standard output, or standard error, goes to, as it names the
  // journal's stream under systemd.
  bool output_is_journal = false;
  bool error_output_is_journal = false;
};

class ServiceProcess {
 public:
  explicit ServiceProcess(const ProcessOptions& options, const std::string& binary = KELO_INDEXER_UI_BINARY);
  ~ServiceProcess();  // kills the process if it still runs
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Waits until a connection to `socket_path` succeeds; false if the process ended or time ran out.
  bool wait_until_accepting(const std::string& socket_path, std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Whether the process catches this signal now (its handler is installed).
  bool catches(int number) const;

  // Waits until the process catches this signal; a signal before that ends it at once.
  bool wait_until_catching(int number, std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Sends the signal once the process catches it (so SIGINT and SIGTERM start an orderly stop);
  // throws std::system_error when it cannot be sent.
  void signal(int number);

  // The exit status, or 128 + the signal number for a process ended by a signal; nullopt when it
  // is still running after `limit`.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // The memory the process holds resident now (VmRSS), and the most it has held so far (VmHWM), in
  // KiB; 0 once it has ended. Bounds on them hold only where `resident_memory_is_the_programs_own`.
  std::size_t resident_kib() const;
  std::size_t peak_resident_kib() const;

  // Whether the process has file descriptor `number` open now.
  bool has_descriptor(int number) const;

  std::string standard_output() const;
  std::string standard_error() const;
  pid_t pid() const { return pid_; }

 private:
  TempDir output_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs the binary to its end and returns {status, stdout, stderr}.
struct Finished {
  int status;
  std::string out;
  std::string err;
};
Finished run_to_exit(const ProcessOptions& options);

}  // namespace kelo::test
