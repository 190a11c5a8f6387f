/*
 * Starts the command under test with posix_spawn, its standard input and output on pipes and its
 * standard error on a pipe or, when asked, on a pseudo-terminal, with an environment built from
 * this process's own. run_cli first writes the whole input and closes it. It then polls output and
 * error until both reach end of file or one deadline passes, and only after that waits for the
 * exit status, killing the child if that same deadline runs out. CliRun decides how the child is
 * started, and CliResult brings back its status and both captured texts.
 */
#include "tests/cli/run_cli.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

// The parent's own environment, a null-terminated array of "NAME=value" strings, read by
// child_environment.
extern char** environ;

namespace testing_support {
namespace {

// The environment of the child: ours, less the names replaced or taken out.
std::vector<std::string> child_environment(const CliRun& run) {
  // Example: parent PATH=/bin and http_proxy=p, run.env {"VIDPARSE_SERVICE=x"}, run.unset
  // {"http_proxy"} gives PATH=/bin, VIDPARSE_SERVICE=x. Each given entry appears once, after the
  // kept ones, even when the parent already had that name.
  std::vector<std::string> out;
  const auto overridden = [&](const std::string& entry) {
    // The name is the text before the first '='; an entry with no '=' gets find() == npos, so the
    // whole entry is its name.
    const std::string name = entry.substr(0, entry.find('='));
    for (const std::string& given : run.env) {
      if (given.substr(0, given.find('=')) == name) return true;
    }
    for (const std::string& gone : run.unset) {
      if (gone == name) return true;
    }
    return false;
  };
  for (char** entry = environ; *entry; ++entry) {
    if (!overridden(*entry)) out.emplace_back(*entry);
  }
  for (const std::string& given : run.env)
    out.push_back(given);
  return out;
}

}  // namespace

std::string cli_program() {
  // An empty VIDPARSE_CLI counts as unset, so the build's CLI_PROGRAM is used.
  if (const char* installed = std::getenv("VIDPARSE_CLI"); installed && *installed) return installed;
  return CLI_PROGRAM;
}

CliResult run_cli(const CliRun& run) {
  int in[2];
  int out[2];
  int err[2];
  // O_CLOEXEC keeps every pipe end out of the child's program; the dup2 actions below give the
  // child its own copies on 0, 1 and 2, which dup2 creates without close-on-exec. Were out[1] or
  // err[1] inherited under another number, the reads below would never see end of file.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // /dev/null gives the child an immediate end of file, and the input pipe is left unused.
  if (run.no_input) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  int terminal_side = -1;
  if (run.terminal) {
    // Standard error goes to a pseudo-terminal; what the program writes there comes out of its
    // other side, read here like the pipe's.
    int controller = -1;
    // The terminal side becomes the child's descriptor 2, so the child finds its standard error is
    // a terminal; the controller is read like the pipe's read end.
    if (::openpty(&controller, &terminal_side, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty");
    ::fcntl(controller, F_SETFD, FD_CLOEXEC);
    ::fcntl(terminal_side, F_SETFD, FD_CLOEXEC);
    ::close(err[1]);
    // The pty pair takes the places of the error pipe's ends, so the code after this handles
    // err[0] and err[1] the same in both modes.
    err[1] = terminal_side;
    ::close(err[0]);
    err[0] = controller;
  }
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The change of folder is a file action, so it happens in the child only and the test's own
  // working folder stays as it was.
  if (!run.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, run.folder.c_str());
  const std::string program = cli_program();
  // argv[0] is the program path, then the given arguments in order.
  std::vector<std::string> args{program};
  args.insert(args.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  // The pointers point into the strings of args and env, which must stay alive and unchanged until
  // posix_spawn has returned.
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(run);
  std::vector<char*> envp;
  for (std::string& entry : env)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns an error number instead of setting errno, which is why strerror takes
  // failed.
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // After the spawn the parent closes its copies of the child's ends; while it held out[1] or
  // err[1], the reads below could never reach end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  CliResult result;
  // On a failed spawn the parent's remaining ends are closed too, so nothing stays open behind the
  // exception.
  if (failed != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(failed));
  }
  // Standard input is small; a child that does not read it gets EPIPE, not us a SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  if (!run.input.empty()) {
    // A single write. When the child exits without reading, it fails with EPIPE, and its result is
    // deliberately ignored.
    [[maybe_unused]] const ssize_t written = ::write(in[1], run.input.data(), run.input.size());
  }
  ::close(in[1]);

  // One deadline covers both the reading and the waiting, so a run takes at most timeout_s seconds
  // before it is killed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(run.timeout_s);
  bool out_open = true;
  bool err_open = true;
  char buffer[65536];
  while ((out_open || err_open) && std::chrono::steady_clock::now() < until) {
    // poll ignores an entry whose fd is negative, so a stream that has already closed drops out
    // without rebuilding the array.
    pollfd fds[2] = {{.fd = out_open ? out[0] : -1, .events = POLLIN, .revents = 0},
                     {.fd = err_open ? err[0] : -1, .events = POLLIN, .revents = 0}};
    // The 100 ms timeout brings the loop back to its deadline check, and a poll that returns 0 or
    // fails just tries again.
    if (::poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR are read as well, so that the read below can return 0 or fail and
      // close that stream.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // Zero bytes or a failed read both mark the stream closed.
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else {
        (i == 0 ? out_open : err_open) = false;
      }
    }
  }
  int status = 0;
  // WNOHANG is retried every 10 ms, so a child that has closed its output but not yet exited still
  // gets until the deadline.
  pid_t ended = ::waitpid(pid, &status, WNOHANG);
  while (ended == 0 && std::chrono::steady_clock::now() < until) {
    ::usleep(10000);
    ended = ::waitpid(pid, &status, WNOHANG);
  }
  // Still running at the deadline: it is killed and reaped, and status -1 reports the timeout.
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    result.status = -1;
  } else {
    // A normal exit gives its exit code, and a death by signal gives 128 plus the signal, for
    // example 137 for SIGKILL (9).
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ::close(out[0]);
  ::close(err[0]);
  return result;
}

}  // namespace testing_support
