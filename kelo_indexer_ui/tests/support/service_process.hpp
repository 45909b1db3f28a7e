#pragma once

// Runs the real service binary for a test: its arguments, environment and working directory set by
// the test, its standard output and error kept in files.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelo::test {

// A fresh directory under /tmp (short, so socket paths stay under the address limit), removed with
// everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct ProcessOptions {
  std::vector<std::string> args{};                      // after the program name
  std::map<std::string, std::optional<std::string>> env{};// set, or (nullopt) removed
  std::string working_dir{};                           // empty: the test's own
  bool clear_env = false;                               // start from an empty environment
  std::optional<unsigned long> open_files_limit{};      // soft and hard RLIMIT_NOFILE
};

class ServiceProcess {
 public:
  explicit ServiceProcess(const ProcessOptions& options, const std::string& binary = KELO_INDEXER_UI_BINARY);
  ~ServiceProcess();  // kills the process if it still runs
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Waits until a connection to `socket_path` succeeds; false if the process ended or time ran out.
  bool wait_until_accepting(const std::string& socket_path,
                            std::chrono::milliseconds limit = std::chrono::seconds(10));

  void signal(int number);

  // The exit status, or 128 + the signal number for a process ended by a signal; nullopt when it
  // is still running after `limit`.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));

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
