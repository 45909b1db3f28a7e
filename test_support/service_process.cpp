#include "test_support/service_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "test_support/socket_files.hpp"

extern char** environ;

namespace kelo::test {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool can_connect(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = unix_address(path);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

ServiceProcess::ServiceProcess(const ProcessOptions& options, const std::string& binary) {
  const std::string out_path = output_.file("stdout"), err_path = output_.file("stderr");
  std::vector<std::string> env_text;
  const bool journal = options.output_is_journal || options.error_output_is_journal;
  if (journal) {
    // Made here, so that its device and inode are known; the child's O_TRUNC keeps them.
    const std::string& journal_path = options.output_is_journal ? out_path : err_path;
    const int out = ::open(journal_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    struct stat status {};
    if (out < 0 || ::fstat(out, &status) != 0) throw std::runtime_error("cannot make " + journal_path);
    ::close(out);
    env_text.push_back("JOURNAL_STREAM=" + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino));
  }
  if (!options.clear_env) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (!options.env.contains(name) && !(journal && name == "JOURNAL_STREAM")) {
        env_text.push_back(entry);
      }
    }
  }
  for (const auto& [name, value] : options.env) {
    if (value) env_text.push_back(name + "=" + *value);
  }
  // The child writes its own process id into the room left after "LISTEN_PID=".
  constexpr std::string_view listen_pid = "LISTEN_PID=";
  std::optional<std::size_t> listen_pid_entry;
  if (options.handed_over_socket >= 0) {
    if (!options.env.contains("LISTEN_FDS")) env_text.push_back("LISTEN_FDS=1");
    if (!options.env.contains("LISTEN_PID")) {
      listen_pid_entry = env_text.size();
      env_text.push_back(std::string(listen_pid) + std::string(20, '\0'));
    }
  }
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const auto& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    // The test runner may ignore or block signals; the service starts with the defaults.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (options.open_files_limit) {
      const rlimit limit{*options.open_files_limit, *options.open_files_limit};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (!options.working_dir.empty() && ::chdir(options.working_dir.c_str()) != 0) ::_exit(126);
    if (options.handed_over_socket >= 0) {
      // dup2 onto itself would keep the close-on-exec flag.
      if (options.handed_over_socket == 3) {
        ::fcntl(3, F_SETFD, 0);
      } else {
        ::dup2(options.handed_over_socket, 3);
      }
      if (listen_pid_entry) {
        char digits[20];
        int count = 0;
        for (pid_t pid = ::getpid(); pid > 0; pid /= 10) digits[count++] = static_cast<char>('0' + pid % 10);
        char* const value = envp[*listen_pid_entry] + listen_pid.size();
        for (int i = 0; i < count; ++i) value[i] = digits[count - 1 - i];
      }
    }
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
}

ServiceProcess::~ServiceProcess() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    wait_for_exit();
  }
}

bool ServiceProcess::wait_until_accepting(const std::string& socket_path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (can_connect(socket_path)) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool ServiceProcess::catches(int number) const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16) & (1ull << (number - 1));
  }
  return false;
}

bool ServiceProcess::wait_until_catching(int number, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (catches(number)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

void ServiceProcess::signal(int number) {
  wait_until_catching(number);
  if (::kill(pid_, number) != 0) throw std::system_error(errno, std::generic_category(), "kill");
}

std::optional<int> ServiceProcess::wait_for_exit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!status_) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

namespace {

// A field of /proc/PID/status in KiB, such as VmRSS; 0 once the process has ended.
std::size_t status_kib(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stoul(line.substr(field.size() + 1));
    }
  }
  return 0;
}

}  // namespace

std::size_t ServiceProcess::resident_kib() const { return status_kib(pid_, "VmRSS"); }

std::size_t ServiceProcess::peak_resident_kib() const { return status_kib(pid_, "VmHWM"); }

bool ServiceProcess::has_descriptor(int number) const {
  std::error_code ignored;
  return std::filesystem::exists("/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(number), ignored);
}

std::string ServiceProcess::standard_output() const { return read_file(output_.file("stdout")); }
std::string ServiceProcess::standard_error() const { return read_file(output_.file("stderr")); }

Finished run_to_exit(const ProcessOptions& options) {
  ServiceProcess process(options);
  const auto status = process.wait_for_exit();
  return {status.value_or(-1), process.standard_output(), process.standard_error()};
}

}  // namespace kelo::test
