// vidparse-cli driven as a user or a script drives it, a child process with arguments, standard
// input and a folder, against a running test service (made-up sites) and a media host of ours.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/cli/cli_fixture.h"
#include "tests/cli/run_cli.h"
#include "tests/support/files.h"
#include "tests/support/network_faults.h"

namespace {

using testing_support::CliResult;
using testing_support::CliRun;
using testing_support::CliTest;
using testing_support::folder_names;
using testing_support::lines_of;
using testing_support::picture_bytes;
using testing_support::read_file;
using testing_support::run_cli;
using testing_support::video_bytes;

// "<10 digits><index>[_<n>]<suffix>": the name of a file saved in one run.
bool saved_name(std::string_view name, std::string_view index, std::string_view suffix) {
  // kDigits serves both the ten-digit stem and the optional counter. Trace "0123456789-1_2.x.jpg"
  // with index "-1": the stem goes, then "-1", and "_2" ends at position 2, leaving ".x.jpg" to
  // equal the suffix.
  constexpr std::string_view kDigits = "0123456789";
  // Too short, or a non-digit anywhere in the first ten characters, is no saved name.
  if (name.size() < 10 || name.substr(0, 10).find_first_not_of(kDigits) != std::string_view::npos)
    return false;
  name.remove_prefix(10);
  if (!name.starts_with(index)) return false;
  name.remove_prefix(index.size());
  if (name.starts_with('_')) {
    const std::size_t end = name.find_first_not_of(kDigits, 1);
    // end == 1 is an underscore with no digits after it; npos means digits run to the end, leaving
    // no suffix.
    if (end == 1 || end == std::string_view::npos) return false;
    name.remove_prefix(end);
  }
  // The rest must equal the suffix exactly, so with index "" a picture's "-1" or a wrong extension
  // fails.
  return name == suffix;
}

// A saved video is the source with five digits over bytes 129 to 133.
void expect_stamped(const std::string& saved, const std::string& source, const std::string& what) {
  // ASSERT returns on a size mismatch, so the fixed offsets below are always within both strings.
  ASSERT_EQ(saved.size(), source.size()) << what;
  EXPECT_EQ(saved.substr(0, 128), source.substr(0, 128)) << what;
  // Offsets 128 to 132 are bytes 129 to 133 counted from one.
  const std::string digits = saved.substr(128, 5);
  // Five digits, the first not '0': a value from 10000 to 99999.
  EXPECT_TRUE(digits.find_first_not_of("0123456789") == std::string::npos && digits[0] != '0') << what;
  EXPECT_EQ(saved.substr(133), source.substr(133)) << what;
}

TEST_F(CliTest, SavesEveryVideoAndPictureUnderTheWindowsNames) {
  // "first" has one video, "many" three, and "pics" two pictures, so six files are expected.
  const CliResult run = cli({link("first"), link("many"), link("pics")});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> names = folder_names(folder_);
  ASSERT_EQ(names.size(), 6u) << run.out << run.err;
  // One run, a few seconds at most: the names share one or two stems.
  std::size_t videos = 0;
  std::size_t pictures = 0;
  for (const std::string& name : names) {
    // Each bool adds 0 or 1, so this counts matching names.
    videos += saved_name(name, "", ".publisher.example.mp4");
    // Picture names carry their index "-1" or "-2" between the stem and the suffix.
    pictures +=
        saved_name(name, "-1", ".publisher.example.jpg") || saved_name(name, "-2", ".publisher.example.jpg");
  }
  EXPECT_EQ(videos, 4u);
  EXPECT_EQ(pictures, 2u);
  // Standard output lists each saved file, in the order saved.
  const std::vector<std::string> printed = lines_of(run.out);
  ASSERT_EQ(printed.size(), 6u) << run.out;
  // Same order as printed: the link order, and within a link its items in order.
  const std::vector<std::string> sources = {"first.mp4",  "many-1.mp4", "many-2.mp4",
                                            "many-3.mp4", "1.jpg",      "2.jpg"};
  for (std::size_t i = 0; i < printed.size(); ++i) {
    // Printed lines are names relative to the output folder.
    const std::filesystem::path path = std::filesystem::path(folder_) / printed[i];
    const std::string saved = read_file(path);
    // The first four are videos, which get the stamp check; the last two are pictures, compared
    // byte for byte.
    if (i < 4) {
      expect_stamped(saved, video_bytes(sources[i]), sources[i]);
    } else {
      EXPECT_EQ(saved, picture_bytes(sources[i])) << "a picture is saved as it came";
    }
  }
}

TEST_F(CliTest, ExitStatusAndReasonsTellWhatHappened) {
  struct Case {
    const char* what_it_proves;
    std::vector<std::string> args;
    int status;
    // Files expected in the folder afterwards.
    std::size_t files;
    std::vector<std::string> reasons;  // each found on standard error
  };
  // Status 0: all saved; 1: some saved; 2: none saved.
  const Case cases[] = {
      {"everything saved", {link("a"), link("b")}, 0, 2, {}},
      {"a deleted work among good ones", {link("a"), link("gone")}, 1, 1, {"(work_unavailable)"}},
      {"none saved: the site asks for a captcha", {link("captcha")}, 2, 0, {"(risk_control)"}},
      {"an error page instead of the video",
       {link("page")},
       2,
       0,
       {"not a video (text/html; charset=utf-8)"}},
      {"a link of no site", {"看看这个 https://example.org/v/1"}, 2, 0, {"(unsupported_link)"}},
      {"the site changed and the site is down",
       {link("changed"), link("down")},
       2,
       0,
       {"(upstream_changed)", "(upstream_unreachable)"}},
  };
  for (const auto& c : cases) {
    // A fresh folder each case, so file counts do not carry over.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    const CliResult run = cli(c.args);
    EXPECT_EQ(run.status, c.status) << c.what_it_proves << "\n" << run.err;
    // An exact count also catches a leftover partial file.
    EXPECT_EQ(folder_names(folder_).size(), c.files) << c.what_it_proves << ": no part file either";
    for (const std::string& reason : c.reasons)
      EXPECT_NE(run.err.find(reason), std::string::npos) << c.what_it_proves << ": " << run.err;
    std::size_t failures = 0;
    for (const std::string& line : lines_of(run.err))
      failures += line.starts_with("vidparse-cli: ");
    // One "vidparse-cli: " line per link not saved, for example "a" and "gone" give 2 - 1 = 1.
    EXPECT_EQ(failures, c.args.size() - c.files) << c.what_it_proves << ": one line a failure\n" << run.err;
  }
}

TEST_F(CliTest, LinksComeFromArgumentsAFileOrStandardInput) {
  // The list sits in folder_ while output goes to out, so removing out between cases keeps the
  // list.
  const std::filesystem::path list = folder_ / "links.txt";
  // A comment line, a CR LF blank line, and a link between spaces: only f1 and f2 may count.
  std::ofstream(list) << "# to watch later\r\n" << link("f1") << "\r\n\r\n  " << link("f2") << "  \n";
  const std::filesystem::path out = folder_ / "out";
  struct Case {
    const char* what_it_proves;
    std::vector<std::string> args;
    std::string input;
    bool no_input;
    std::size_t files;
  };
  // Two links per case, one from the arguments and one from stdin in the '-' case; the share text
  // holds one.
  const Case cases[] = {
      {"a list on standard input, no argument",
       {"-o", out.string()},
       link("s1") + "\n" + link("s2") + "\n",
       false,
       2},
      {"'-' reads standard input beside an argument",
       {"--output", out.string(), link("a1"), "-"},
       link("s3"),
       false,
       2},
      {"--file: comments, blank lines, CR LF and spaces skipped",
       {"--output=" + out.string(), "--file", list.string()},
       "",
       true,
       2},
      {"a share text with Chinese around the link",
       {"-o", out.string(), "复制此链接 " + link("zh") + " 打开抖音"},
       "",
       true,
       1},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(out);
    // Cases that read no stdin get /dev/null, so a stray read sees end of file at once.
    const CliResult run = cli(c.args, c.input, c.no_input);
    EXPECT_EQ(run.status, 0) << c.what_it_proves << "\n" << run.err;
    EXPECT_EQ(folder_names(out).size(), c.files) << c.what_it_proves;
  }
}

TEST_F(CliTest, JsonAndDryRunResolveWithoutSaving) {
  // --json prints one line per link, failures included; status 1 because "gone" fails.
  const CliResult json = cli({"--json", link("j1"), link("gone"), link("pics")});
  EXPECT_EQ(json.status, 1) << json.err;
  const std::vector<std::string> lines = lines_of(json.out);
  ASSERT_EQ(lines.size(), 3u) << json.out;
  const auto first = nlohmann::json::parse(lines[0]);
  // A video result carries code 200, a picture set 201, as checked below.
  EXPECT_EQ(first["code"], 200);
  EXPECT_EQ(first["title"], "作品 j1");
  EXPECT_EQ(first["input"], link("j1"));
  // Resolved URLs point at the media host, whose port changes per run.
  EXPECT_EQ(first["videos"][0], "http://127.0.0.1:" + std::to_string(media_.port()) + "/video/j1.mp4");
  EXPECT_EQ(nlohmann::json::parse(lines[1])["error"], "work_unavailable");
  EXPECT_EQ(nlohmann::json::parse(lines[2])["code"], 201);
  EXPECT_EQ(nlohmann::json::parse(lines[2])["images"].size(), 2u);

  const CliResult dry = cli({"--dry-run", link("d1"), link("pics")});
  EXPECT_EQ(dry.status, 0) << dry.err;
  // --dry-run prints one line per work (site, tab, title), then one indented line per item (kind,
  // tab, URL).
  EXPECT_EQ(
      lines_of(dry.out),
      (std::vector<std::string>{
          "douyin\t作品 d1", "  video\thttp://127.0.0.1:" + std::to_string(media_.port()) + "/video/d1.mp4",
          "douyin\t作品 pics",
          "  picture\thttp://127.0.0.1:" + std::to_string(media_.port()) + "/image/1.jpg",
          "  picture\thttp://127.0.0.1:" + std::to_string(media_.port()) + "/image/2.jpg"}));
  // Checked after both runs: neither saved a file.
  EXPECT_EQ(folder_names(folder_), std::vector<std::string>{}) << "nothing saved";
}

TEST_F(CliTest, TheServiceIsChosenByOptionOverEnvironment) {
  // The run below expects connections to this port to be refused.
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing_support::closed_port());
  // The environment names a dead service; --service the live one.
  const CliResult chosen = run_cli({.args = {"--service", service_url_, link("x")},
                                    .env = {"VIDPARSE_SERVICE=" + closed},
                                    .unset = {"http_proxy", "HTTP_PROXY"},
                                    .folder = folder_.string(),
                                    .no_input = true});
  EXPECT_EQ(chosen.status, 0) << chosen.err;
  // Without --service the environment's dead address is used, so nothing resolves: status 2.
  const CliResult dead = run_cli({.args = {link("x")},
                                  .env = {"VIDPARSE_SERVICE=" + closed},
                                  .unset = {"http_proxy", "HTTP_PROXY"},
                                  .folder = folder_.string(),
                                  .no_input = true});
  EXPECT_EQ(dead.status, 2);
  EXPECT_NE(dead.err.find("the parse service cannot be reached (refused)"), std::string::npos) << dead.err;
}

// 64 is EX_USAGE in sysexits.h.
TEST_F(CliTest, UsageErrorsExitWith64) {
  struct Case {
    const char* what_it_proves;
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {"an unknown option", {"--fast", link("a")}, "unknown option --fast"},
      {"an option without its value", {link("a"), "--output"}, "--output needs a value"},
      {"no link and nothing on standard input", {}, "no link given"},
      {"a service that is not http://",
       {"--service", "ftp://127.0.0.1:1", link("a")},
       "it must start with http://"},
      {"a service address with a path",
       {"--service", "http://127.0.0.1:1/api", link("a")},
       "only http://host[:port]"},
      {"--json with --dry-run", {"--json", "--dry-run", link("a")}, "exclude each other"},
      {"a list file that is not there",
       {"--file", "/nonexistent/links.txt"},
       "cannot read /nonexistent/links.txt"},
      {"a flag given a value", {"--json=yes", link("a")}, "--json takes no value"},
      {"--force alone", {"--force", link("a")}, "--force needs --archive"},
      {"--archive where nothing is saved",
       {"--archive", "saved.db", "--dry-run", link("a")},
       "--json and --dry-run save nothing"},
      {"--archive without its file", {link("a"), "--archive="}, "--archive needs a value"},
  };
  for (const auto& c : cases) {
    // No link and no -o folder: a usage error is reported before anything is fetched or saved.
    const CliResult run = cli(c.args);
    EXPECT_EQ(run.status, 64) << c.what_it_proves;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what_it_proves << ": " << run.err;
    // Usage errors write only to standard error.
    EXPECT_EQ(run.out, "") << c.what_it_proves;
  }
  // No usage error saved a file.
  EXPECT_EQ(folder_names(folder_), std::vector<std::string>{});

  // --help and --version exit 0 and write to standard output.
  const CliResult help = cli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("usage: vidparse-cli [OPTIONS] LINK_OR_SHARE_TEXT...")) << help.out;
  const CliResult version = cli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "vidparse-cli 2.1\n");
}

TEST_F(CliTest, ProgressIsPlainLinesWhenStandardErrorIsNoTerminal) {
  // Standard error is a pipe here, so progress is written as plain lines.
  const CliResult run = cli({link("p1")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "video 1/1 ...\n") << "no carriage return or escape in a log";
  // -q leaves standard error empty on success.
  const CliResult quiet = cli({"-q", link("p2")});
  EXPECT_EQ(quiet.err, "");
}

TEST_F(CliTest, ATerminalGetsABarRedrawnInPlace) {
  // Only this run sets terminal, so the child's standard error is a pseudo-terminal.
  const CliResult run = run_cli({.args = {link("slow"), link("gone")},
                                 .env = {"VIDPARSE_SERVICE=" + service_url_},
                                 .unset = {"http_proxy", "HTTP_PROXY"},
                                 .folder = folder_.string(),
                                 .no_input = true,
                                 .terminal = true});
  // Status 1: "slow" is saved and "gone" fails.
  EXPECT_EQ(run.status, 1) << run.err;
  // Each drawing starts by going back to the line's start and clearing it.
  EXPECT_NE(run.err.find("\r\x1b[Kvideo 1/1 [########"), std::string::npos) << run.err;
  // The bar also shows a percentage.
  EXPECT_NE(run.err.find("% "), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("video 1/1 ...\n"), std::string::npos) << "no log lines on a terminal";
  // A failure is a line of its own, the bar cleared before it.
  EXPECT_NE(run.err.find("\r\x1b[Kvidparse-cli: " + link("gone") + ": "), std::string::npos) << run.err;
  // Only "slow" left a file.
  EXPECT_EQ(folder_names(folder_).size(), 1u);
}

}  // namespace
