#pragma once
// vidparse-cli run as a child process, as a script would run it: arguments, environment,
// working folder and standard input given; exit status, standard output and error read back.

#include <string>
#include <vector>

namespace testing_support {

// The command under test: $VIDPARSE_CLI when set (an installed copy), else the one built here.
std::string cli_program();

struct CliRun {
  std::vector<std::string> args{};
  std::vector<std::string> env{};    // "NAME=value" added to (or replacing in) this process's own
  std::vector<std::string> unset{};  // names taken out of the environment
  std::string folder{};              // working folder; empty: this process's
  std::string input{};               // standard input; with no_input, /dev/null instead
  bool no_input = false;
  bool terminal = false;  // standard error is a pseudo-terminal, as in an interactive shell
  int timeout_s = 120;
};

struct CliResult {
  int status = -1;  // the exit status; 128 + signal when killed; -1 when it did not end in time
  std::string out{};
  std::string err{};
};

CliResult run_cli(const CliRun& run);

}  // namespace testing_support
