#pragma once
// vidparse-cli: share links in, videos saved, from a terminal or a script.
//
//   vidparse-cli [OPTIONS] LINK_OR_SHARE_TEXT...
//
// Each argument (or each line of --file, or of standard input) is one share text. It is resolved
// by a parse service, the one the window uses unless told otherwise (one started inside the
// program; VIDPARSE_SERVICE or --service for a running vidparse-service, through its GET
// /api/v1/parse), and every video (or every picture of an image post) it names is saved into the
// output folder the way the window saves: same names, same stamping, never over a file, never
// half a file. With --archive, a work already saved (by site and the site's own id) is skipped
// (app/archive.h). No Qt here.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cli {

inline constexpr int kExitAllSaved = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitNoneSaved = 2;
inline constexpr int kExitUsage = 64;  // sysexits' EX_USAGE, as vidparse-service; also an unusable archive

struct Options {
  std::vector<std::string> texts{};  // from the arguments, in order
  std::string file{};                // --file; "-" is standard input
  bool standard_input = false;       // a "-" argument
  std::string output = ".";          // --output
  std::string service{};             // --service, else VIDPARSE_SERVICE; empty: the embedded one
  std::string ca_file{};             // --ca-file, else VIDPARSE_CA_FILE (the embedded service's)
  std::string archive{};             // --archive: the works saved, skipped when met again
  bool force = false;                // --force: save and archive again what the archive has
  bool json = false;
  bool dry_run = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
};

std::string_view usage_text();

// `args` without the program name; `service_env` and `ca_env` the values of VIDPARSE_SERVICE and
// VIDPARSE_CA_FILE (or empty). An error message for a bad command line.
std::variant<Options, std::string> parse_options(const std::vector<std::string_view>& args,
                                                 std::string_view service_env, std::string_view ca_env);

// "http://host[:port]" without a trailing slash, or an error message.
std::variant<std::string, std::string> service_base(std::string_view url);

// The links of a list: one share text a line, blank lines and lines starting with '#' skipped,
// CR LF line ends accepted.
std::vector<std::string> list_lines(std::string_view text);

// The whole program; returns its exit status.
int run(int argc, char** argv);

}  // namespace cli
