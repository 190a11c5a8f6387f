#pragma once
// The command line of vidparse-service, shared by the real program (the nine sites) and the
// test build of it (sites the tests make up).
//
//   vidparse-service [--listen ADDR:PORT] [--public-url URL]... [--client-rate N] [--client-connections N]
//                    [--ca-file PEM] [--relay on|off] [--quiet]

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "service/registry.h"

namespace service {

struct ProgramOptions {
  std::string host = "127.0.0.1";
  int port = 8080;
  std::string ca_file{};  // --ca-file, else VIDPARSE_CA_FILE
  bool relay = true;
  std::vector<std::string> public_urls{};  // --public-url, repeatable
  int client_rate = 30;                    // --client-rate: resolutions a minute per client; 0: no limit
  int client_connections = 32;             // --client-connections
  bool quiet = false;
  bool help = false;
};

inline constexpr int kExitUsage = 64;  // a bad command line (sysexits' EX_USAGE)
inline constexpr int kExitCannotListen = 69;
// VIDPARSE_SERVICE_KEY's least length: a shorter secret can be guessed offline from one cookie.
inline constexpr std::size_t kMinServiceKeyBytes = 32;

std::string_view usage_text();

// `args` without the program name; `ca_env` the value of VIDPARSE_CA_FILE (or empty). An error
// message for a bad command line.
std::variant<ProgramOptions, std::string> parse_options(const std::vector<std::string_view>& args,
                                                        std::string_view ca_env);

// Parses the command line, starts the service, prints "listening on http://ADDR:PORT" as the
// first line of standard output and serves until SIGINT or SIGTERM. Returns the exit code.
// `test_allowance`: addresses the outbound policy lets through (net::OutboundPolicy), for the
// test build of the program alone.
int run_program(int argc, char** argv, Registry registry, std::vector<std::string> test_allowance = {});

}  // namespace service
