#pragma once
// A vidparse-service program run as a child process: its first line of output read back, its
// standard error collected, SIGTERM when the test is done.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_support {

class ChildService {
 public:
  // Starts `program` with `args`; throws when it cannot be started.
  ChildService(const std::string& program, const std::vector<std::string>& args) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int failed = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    if (failed != 0) throw std::runtime_error("cannot start " + program);
  }
  ~ChildService() {
    terminate();
    ::close(out_);
    ::close(err_);
  }
  ChildService(const ChildService&) = delete;
  ChildService& operator=(const ChildService&) = delete;

  // The first line on standard output (without its line end), waiting up to `timeout`.
  std::string first_line(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (stdout_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd entry{.fd = out_, .events = POLLIN, .revents = 0};
      if (::poll(&entry, 1, 50) > 0 && !read_some(out_, stdout_, 0)) break;  // output closed
    }
    return stdout_.substr(0, stdout_.find('\n'));
  }

  // Everything on standard output and error once the program has ended (up to `timeout`).
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!status_ && std::chrono::steady_clock::now() < until) {
      read_some(out_, stdout_, 10);
      read_some(err_, stderr_, 10);
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    while (read_some(out_, stdout_, 0)) {
    }
    while (read_some(err_, stderr_, 0)) {
    }
    return status_;
  }

  // SIGTERM, then the exit status.
  std::optional<int> terminate() {
    if (!status_) ::kill(pid_, SIGTERM);
    const std::optional<int> status = wait_exit();
    if (!status) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    return status;
  }

  // Standard error so far (collected while waiting).
  std::string error_output() {
    while (read_some(err_, stderr_, 0)) {
    }
    return stderr_;
  }
  const std::string& output() const { return stdout_; }

 private:
  static bool read_some(int fd, std::string& into, int wait_ms) {
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&entry, 1, wait_ms) <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string stdout_;
  std::string stderr_;
  std::optional<int> status_;
};

}  // namespace testing_support
