/*
 * Runs the command line. parse_options turns the arguments and two environment values into
 * Options. run gathers share texts from the arguments, a list file and standard input, opens the
 * archive when one is asked for, then starts an embedded service or uses a named one. Each text
 * goes to the service's parse endpoint through resolve_text, and the Resolution it returns is
 * printed as JSON, listed for a dry run, or passed to save_item, through archived_save when an
 * archive is open. Progress draws on standard error during downloads, and Tally counts texts and
 * files so exit_status can choose the exit code.
 */
#include "app/cli.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/archive.h"
#include "app/embedded_service.h"
#include "net/codepage.h"
#include "net/encode.h"
#include "net/fetch.h"
#include "resolve/save_video.h"
#include "service/errors.h"

#ifndef VIDPARSE_VERSION
// Used only when the build defines no version; --version prints it.
#define VIDPARSE_VERSION "unknown"
#endif

namespace cli {
namespace {

using nlohmann::json;

// The service takes up to ~30 s on a slow site; the reply itself is small.
constexpr int kServiceIdleMs = 45000;
// 4 << 20 = 4194304 bytes, the largest reply body net::fetch is asked to accept.
constexpr std::size_t kReplyLimit = std::size_t{4} << 20;

// Indent -1 gives one line with no newlines, and the replace handler substitutes invalid UTF-8
// instead of throwing, so a reply with bad bytes still prints.
std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// What the service said about one share text.
struct Resolution {
  // Set only for an accepted code with at least one address.
  bool ok = false;
  json reply{};                       // the service's JSON; an object of our own when none came
  std::string reason{};               // why not, when not ok
  std::vector<std::string> videos{};  // UTF-8 addresses
  std::vector<std::string> images{};
};

// Missing members, non-arrays and items that are not non-empty strings are skipped, so a malformed
// reply yields fewer addresses instead of an exception.
std::vector<std::string> strings_of(const json& reply, const char* member) {
  std::vector<std::string> out;
  const auto found = reply.find(member);
  if (found == reply.end() || !found->is_array()) return out;
  for (const json& item : *found) {
    if (item.is_string() && !item.get_ref<const std::string&>().empty())
      out.push_back(item.get<std::string>());
  }
  return out;
}

// Empty when the member is missing or not a string.
std::string string_of(const json& reply, const char* member) {
  const auto found = reply.find(member);
  return found != reply.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Shaped like a service reply, with code 0 and the error "service_unreachable", so --json output
// looks the same either way.
Resolution unreachable(const std::string& reason) {
  return {.reply = {{"code", 0}, {"error", "service_unreachable"}, {"msg", reason}}, .reason = reason};
}

// GET /api/v1/parse for one share text. The embedded service is on the loopback and asked
// directly whatever the proxy settings; a named one is reached as the environment says.
Resolution resolve_text(const std::string& base, bool embedded, const std::string& text) {
  // The whole share text, percent-encoded, is the url parameter.
  const net::Response response =
      net::fetch({.url = base + "/api/v1/parse?url=" + net::percent_encode(text),
                  .headers = {{"Accept", "application/json"}},
                  .idle_timeout_ms = kServiceIdleMs,
                  .proxy_mode = embedded ? net::ProxyMode::none : net::ProxyMode::environment,
                  .body_limit = kReplyLimit});
  if (!response) {
    return unreachable("the parse service cannot be reached (" + std::string(net::describe(response.error)) +
                       ")");
  }
  // With exceptions off, bad JSON gives a discarded value, which is not an object and so fails the
  // next check.
  json reply = json::parse(response.body, nullptr, false);
  if (!reply.is_object() || !reply.contains("code")) {
    return unreachable("the parse service answered HTTP " + std::to_string(response.status) +
                       " without its JSON");
  }
  // A code that is not an integer is read as 0 and then compared like any other.
  const int code = reply["code"].is_number_integer() ? reply["code"].get<int>() : 0;
  if (code != service::kOkCode && code != service::kImagePostCode) {
    std::string reason = string_of(reply, "msg");
    const std::string name = string_of(reply, "error");
    // msg "not found" with error "no_video" gives "not found (no_video)"; the error name alone
    // gives "(no_video)".
    if (!name.empty()) reason += (reason.empty() ? "" : " ") + ("(" + name + ")");
    if (reason.empty()) reason = "the parse service refused it (code " + std::to_string(code) + ")";
    return {.reply = std::move(reply), .reason = std::move(reason)};
  }
  Resolution resolution{.ok = true, .reply = std::move(reply)};
  resolution.images = strings_of(resolution.reply, "images");
  // Pictures are kept only for the image-post code with a non-empty images list; otherwise images
  // is cleared and videos are read, so a Resolution never carries both lists.
  if (resolution.images.empty() || code != service::kImagePostCode) {
    resolution.images.clear();
    resolution.videos = strings_of(resolution.reply, "videos");
  }
  // A reply with an accepted code but no address still fails.
  if (resolution.videos.empty() && resolution.images.empty()) {
    resolution.ok = false;
    resolution.reason = "the parse service named no video";
  }
  return resolution;
}

// 1572864 bytes gives "1.5".
std::string megabytes(std::int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

// Progress on standard error: a bar redrawn in place on a terminal, plain lines otherwise (a log
// file wants no carriage returns).
class Progress {
 public:
  // terminal comes from isatty on standard error. quiet stops the bar and the begin lines, but say
  // still prints.
  Progress(bool terminal, bool quiet) : terminal_(terminal), quiet_(quiet) {}

  void begin(const std::string& what) {
    what_ = what;
    // Resetting last_ lets the first update of each file draw at once.
    last_ = {};
    if (quiet_) return;
    if (terminal_) {
      draw(0, -1);
    } else {
      std::fprintf(stderr, "%s ...\n", what.c_str());
    }
  }

  void update(std::int64_t received, std::int64_t total) {
    if (quiet_ || !terminal_) return;
    const auto now = std::chrono::steady_clock::now();
    // Limits redraws to one per 100 ms.
    if (now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    draw(received, total);
  }

  // Clears the bar so a line can be printed.
  void clear() {
    // \r returns to column 0 and ESC[K erases to the end of the line.
    if (!quiet_ && terminal_) std::fputs("\r\033[K", stderr);
  }

  // Prints even when quiet, so failures are still named.
  void say(const std::string& line) {
    clear();
    std::fprintf(stderr, "%s\n", line.c_str());
  }

 private:
  void draw(std::int64_t received, std::int64_t total) {
    constexpr int kWidth = 24;
    std::string bar;
    if (total > 0) {
      // 3 MiB of 12 MiB gives filled = 3 * 24 / 12 = 6, drawn as "[######------------------] 25%
      // 3.0/12.0 MB"; min caps the bar at 24 marks.
      const int filled = static_cast<int>(std::min<std::int64_t>(kWidth, received * kWidth / total));
      bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
            std::string(static_cast<std::size_t>(kWidth - filled), '-') + "] " +
            std::to_string(received * 100 / total) + "% " + megabytes(received) + "/" + megabytes(total) +
            " MB";
    } else {
      // An unknown total shows only the bytes received so far.
      bar = megabytes(received) + " MB";
    }
    std::fprintf(stderr, "\r\033[K%s %s", what_.c_str(), bar.c_str());
    std::fflush(stderr);
  }

  bool terminal_;
  bool quiet_;
  std::string what_{};
  std::chrono::steady_clock::time_point last_{};
};

// Reading stops at end of stream, which is normal; only a bad stream counts as a failure.
bool read_whole(std::istream& in, std::string& out) {
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// A short form of a share text for messages: the first line, at most 80 bytes.
std::string shown(const std::string& text) {
  // A text with no newline is taken whole.
  std::string line = text.substr(0, text.find('\n'));
  if (line.size() > 80) {
    std::size_t cut = 77;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
      --cut;
    line = line.substr(0, cut) + "...";
  }
  return line;
}

struct Tally {
  std::size_t items = 0;
  std::size_t items_ok = 0;
  std::size_t files_saved = 0;
  std::size_t files_failed = 0;
};

// With 5 items and 3 done, or 0 done but one file of a partly saved work on disk, the result is
// kExitSomeFailed; with nothing at all it is kExitNoneSaved.
int exit_status(const Tally& tally) {
  if (tally.items_ok == tally.items) return kExitAllSaved;
  // A work skipped as archived counts as done, as one saved.
  const bool anything = tally.items_ok > 0 || tally.files_saved > 0;
  return anything ? kExitSomeFailed : kExitNoneSaved;
}

// Saves every file of one work; the paths saved, all of them when the work is complete.
std::vector<std::string> save_item(const Options& options, const std::string& text,
                                   const Resolution& resolution, Progress& progress,
                                   const std::function<int()>& digits, Tally& tally) {
  // The choice follows images being non-empty, and resolve_text keeps only one list.
  const bool pictures = !resolution.images.empty();
  const std::vector<std::string>& addresses = pictures ? resolution.images : resolution.videos;
  std::vector<std::string> saved;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    // Pictures are numbered from 1, and each one's extension is taken from its address.
    resolve::DownloadSeams seams{.digits = digits, .folder = options.output, .ca_file = options.ca_file};
    if (pictures) {
      seams.picture = static_cast<int>(i + 1);
      seams.extension = resolve::picture_extension(addresses[i]);
    }
    const std::string what =
        (pictures ? "picture " : "video ") + std::to_string(i + 1) + "/" + std::to_string(addresses.size());
    progress.begin(what);
    // Each address is turned from UTF-8 by net::utf8_to_gbk_text before the save, and the callback
    // drives the progress bar.
    const resolve::SaveOutcome outcome = resolve::save_video(
        net::utf8_to_gbk_text(addresses[i]), seams,
        [&progress](std::int64_t received, std::int64_t total) { progress.update(received, total); });
    if (outcome.saved()) {
      saved.push_back(outcome.path);
      ++tally.files_saved;
      progress.clear();
      // Flushed at once so a program reading the paths through a pipe sees each one as soon as it
      // is saved.
      std::printf("%s\n", outcome.path.c_str());
      std::fflush(stdout);
    } else {
      ++tally.files_failed;
      progress.say("vidparse-cli: " + shown(text) + ": " + what +
                   " not saved: " + resolve::describe(outcome));
    }
  }
  return saved;
}

// The archive's side of one work, around its saving: skipped when the archive has it, recorded
// once all its files are saved. True when the work counts as done.
bool archived_save(const Options& options, Archive& archive, const std::string& text,
                   const Resolution& resolution, Progress& progress, const std::function<int()>& digits,
                   Tally& tally) {
  // Both are read from the service's reply and are empty when it gives none.
  const std::string site = string_of(resolution.reply, "site");
  const std::string id = string_of(resolution.reply, "id");
  // A work with no id, or any work under --force, skips the lookup and is always saved.
  if (!id.empty() && !options.force) {
    auto found = archive.find(site, id);
    if (const std::string* problem = std::get_if<std::string>(&found)) {
      progress.say("vidparse-cli: " + shown(text) + ": the archive cannot be read: " + *problem);
      return false;
    }
    // The error case returned above, so index 0 holds here, and a found row means the work is
    // skipped.
    if (const auto& work = std::get<0>(found)) {
      if (!options.quiet) {
        progress.say("skipped: " + shown(text) + ": already saved (" + site + " " + id + ", " +
                     work->saved_at + "); --force saves it again");
      }
      // The work counts as done though no file was saved.
      return true;
    }
  }
  const std::size_t files = resolution.images.empty() ? resolution.videos.size() : resolution.images.size();
  const std::vector<std::string> saved = save_item(options, text, resolution, progress, digits, tally);
  // Half a work is not recorded: the next run saves it whole.
  if (saved.size() != files) return false;
  // A work saved whole but with no id is not recorded, and it still counts as done.
  if (id.empty()) {
    progress.say("not archived: " + shown(text) + ": " + site + " names no id for it");
    return true;
  }
  // link records the share text the work was reached from.
  ArchivedWork work{.site = site, .id = id, .title = string_of(resolution.reply, "title"), .link = text};
  for (const std::string& path : saved) {
    std::error_code error;
    // The path is made absolute and normalized; if that fails, the path is stored as save_video
    // gave it.
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    work.files.push_back(error ? path : absolute.lexically_normal().string());
  }
  // The files stay on disk, but the work counts as failed, and the next run saves it again.
  if (const auto problem = archive.record(work)) {
    progress.say("vidparse-cli: " + shown(text) + ": saved, but not archived: " + *problem);
    return false;
  }
  return true;
}

// Prints site and title separated by a tab, then one indented line per address; only one of the
// two lists is ever non-empty.
void dry_run_item(const Resolution& resolution) {
  const json& reply = resolution.reply;
  std::printf("%s\t%s\n", string_of(reply, "site").c_str(), string_of(reply, "title").c_str());
  for (const std::string& address : resolution.videos)
    std::printf("  video\t%s\n", address.c_str());
  for (const std::string& address : resolution.images)
    std::printf("  picture\t%s\n", address.c_str());
  std::fflush(stdout);
}

// An unset variable and an empty one are treated the same.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace

// Printed by --help, and after any usage error.
std::string_view usage_text() {
  return "usage: vidparse-cli [OPTIONS] LINK_OR_SHARE_TEXT...\n"
         "\n"
         "Resolves short-video share links (Douyin, Kuaishou, Huoshan, Meipai, Weishi, NetEase Cloud\n"
         "Music, Momo, Xiaoying, Toutiao) and saves each video, or each picture of an image post, the\n"
         "way the vidparse window does. Each argument is one link or pasted share text; with none,\n"
         "links are read from standard input, one a line.\n"
         "\n"
         "  -o, --output DIR  save into DIR (default: the current folder; made when missing)\n"
         "  -f, --file FILE   read links from FILE, one a line (\"-\": standard input)\n"
         "  -                 read links from standard input\n"
         "      --service URL ask the vidparse-service at URL (http://host[:port]); default:\n"
         "                    VIDPARSE_SERVICE, else a service started inside this program\n"
         "      --ca-file PEM trust PEM too, for the sites and the downloads (behind a proxy that\n"
         "                    inspects TLS; default: VIDPARSE_CA_FILE)\n"
         "      --json        print the service's answer for each link, one JSON object a line;\n"
         "                    save nothing\n"
         "      --dry-run     resolve only: print the site, title and addresses; save nothing\n"
         "      --archive DB  keep the works saved in the SQLite file DB (made when missing), by\n"
         "                    site and the site's id of the work, and skip a work DB already has\n"
         "      --force       with --archive: save a work again even when DB has it\n"
         "  -q, --quiet       no progress or skipped lines on standard error (failures are still\n"
         "                    named)\n"
         "  -h, --help        this text\n"
         "      --version     the version\n"
         "\n"
         "Saved files are named <seconds>.publisher.example.mp4 (pictures <seconds>-<n>...), never\n"
         "over an existing file; each saved path is printed on standard output. A transfer that\n"
         "breaks off is tried again up to three times, resuming where it stopped when the server\n"
         "allows. With --archive, a work the archive has is skipped with a line \"skipped: ...\" on\n"
         "standard error, and one whose site names no id is saved but not archived (\"not archived:\n"
         "...\"); a work is archived once all its files are saved. Exit status: 0 everything saved (or\n"
         "skipped), 1 some failed, 2 none, 64 a usage error or an archive that cannot be used.\n";
}

// The environment values are defaults that a later --service or --ca-file replaces. Any argument
// not starting with '-', the empty argument, and everything after "--" is a text, while a lone "-"
// asks for standard input. Only long options take "=value"; a short option takes the next
// argument, so "-o=x" is an unknown option and "-o -q" makes "-q" the folder. After the loop,
// conflicting options are refused and the service address is checked, so run can rely on it.
std::variant<Options, std::string> parse_options(const std::vector<std::string_view>& args,
                                                 std::string_view service_env, std::string_view ca_env) {
  Options options;
  options.service = std::string(service_env);
  options.ca_file = std::string(ca_env);
  bool only_texts = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (only_texts || arg.empty() || arg.front() != '-') {
      options.texts.emplace_back(arg);
      continue;
    }
    if (arg == "-") {
      options.standard_input = true;
      continue;
    }
    if (arg == "--") {
      only_texts = true;
      continue;
    }
    // "--name=value" or "--name value".
    std::string_view name = arg;
    std::optional<std::string_view> inline_value;
    if (arg.starts_with("--")) {
      if (const auto equals = arg.find('='); equals != std::string_view::npos) {
        name = arg.substr(0, equals);
        inline_value = arg.substr(equals + 1);
      }
    }
    // Takes the inline value, or otherwise consumes the next argument by advancing i.
    const auto value = [&]() -> std::optional<std::string> {
      if (inline_value) return std::string(*inline_value);
      if (i + 1 >= args.size()) return std::nullopt;
      return std::string(args[++i]);
    };
    // A flag given a value, such as "--json=1", is refused.
    const auto flag = [&](bool& target) -> std::optional<std::string> {
      if (inline_value) return std::string(name) + " takes no value";
      target = true;
      return std::nullopt;
    };
    std::optional<std::string> problem;
    if (name == "-h" || name == "--help") {
      problem = flag(options.help);
    } else if (name == "--version") {
      problem = flag(options.version);
    } else if (name == "--json") {
      problem = flag(options.json);
    } else if (name == "--dry-run") {
      problem = flag(options.dry_run);
    } else if (name == "-q" || name == "--quiet") {
      problem = flag(options.quiet);
    } else if (name == "--force") {
      problem = flag(options.force);
    } else if (name == "-o" || name == "--output" || name == "-f" || name == "--file" ||
               name == "--service" || name == "--ca-file" || name == "--archive") {
      const std::optional<std::string> given = value();
      // Both a missing value and an empty one, as in "--output=", are refused.
      if (!given || given->empty()) return std::string(name) + " needs a value";
      if (name == "-o" || name == "--output") {
        options.output = *given;
      } else if (name == "-f" || name == "--file") {
        options.file = *given;
      } else if (name == "--service") {
        options.service = *given;
      } else if (name == "--archive") {
        options.archive = *given;
      } else {
        options.ca_file = *given;
      }
    } else {
      // The message names the whole argument, including any "=value".
      return "unknown option " + std::string(arg);
    }
    if (problem) return *problem;
  }
  if (options.json && options.dry_run) return std::string("--json and --dry-run exclude each other");
  if (!options.archive.empty() && (options.json || options.dry_run))
    return std::string("--archive records what is saved; --json and --dry-run save nothing");
  if (options.force && options.archive.empty()) return std::string("--force needs --archive");
  if (!options.service.empty()) {
    auto base = service_base(options.service);
    // Checked here so a bad address is a usage error before anything runs.
    if (base.index() == 1) return std::get<1>(base);
  }
  return options;
}

std::variant<std::string, std::string> service_base(std::string_view url) {
  using Result = std::variant<std::string, std::string>;
  const auto bad = [&](const char* why) {
    return Result(std::in_place_index<1>, "bad service address \"" + std::string(url) + "\": " + why);
  };
  if (!url.starts_with("http://")) return bad("it must start with http://");
  std::string_view rest = url.substr(7);
  while (rest.ends_with('/'))
    rest.remove_suffix(1);
  if (rest.empty()) return bad("no host");
  if (rest.find_first_of("/?# ") != std::string_view::npos) return bad("only http://host[:port]");
  return Result(std::in_place_index<0>, "http://" + std::string(rest));
}

// Handles CRLF endings, trims spaces and tabs at both ends, and drops blank lines and lines
// starting with '#'.
std::vector<std::string> list_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line is taken even without a final newline.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
      line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    lines.emplace_back(line);
  }
  return lines;
}

int run(int argc, char** argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i)
    args.emplace_back(argv[i]);
  auto parsed =
      parse_options(args, env("VIDPARSE_SERVICE").value_or(""), env("VIDPARSE_CA_FILE").value_or(""));
  if (const std::string* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "vidparse-cli: %s\n%s", error->c_str(), std::string(usage_text()).c_str());
    // The error and then the usage text go to standard error.
    return kExitUsage;
  }
  Options& options = std::get<Options>(parsed);
  if (options.help) {
    std::fputs(std::string(usage_text()).c_str(), stdout);
    return kExitAllSaved;
  }
  if (options.version) {
    std::printf("vidparse-cli %s\n", VIDPARSE_VERSION);
    return kExitAllSaved;
  }

  // Texts keep this order: arguments first, then lines of the file, then standard input.
  std::vector<std::string> texts = options.texts;
  // With no link on the command line, a pipe or a file on standard input is the list.
  const bool stdin_list = options.standard_input || options.file == "-" ||
                          (options.texts.empty() && options.file.empty() && !::isatty(STDIN_FILENO));
  if (!options.file.empty() && options.file != "-") {
    std::ifstream in(options.file, std::ios::binary);
    std::string content;
    // Read in binary, so any carriage returns stay in the text and list_lines strips them.
    if (!in || !read_whole(in, content)) {
      std::fprintf(stderr, "vidparse-cli: cannot read %s\n", options.file.c_str());
      return kExitUsage;
    }
    for (std::string& line : list_lines(content))
      texts.push_back(std::move(line));
  }
  if (stdin_list) {
    std::string content;
    // A failed read of standard input is ignored, and whatever was read is used.
    read_whole(std::cin, content);
    for (std::string& line : list_lines(content))
      texts.push_back(std::move(line));
  }
  if (texts.empty()) {
    std::fprintf(stderr, "vidparse-cli: no link given\n%s", std::string(usage_text()).c_str());
    return kExitUsage;
  }

  // Before anything is fetched: an archive that cannot be used stops the run.
  std::optional<Archive> archive;
  if (!options.archive.empty()) {
    // An unusable archive ends the run with the usage exit status.
    auto opened = Archive::open(options.archive);
    if (const std::string* problem = std::get_if<std::string>(&opened)) {
      std::fprintf(stderr, "vidparse-cli: %s\n", problem->c_str());
      return kExitUsage;
    }
    archive.emplace(std::move(std::get<Archive>(opened)));
  }

  // The service: the one named, or the window's own, started here on a free loopback port.
  app::EmbeddedService embedded({.ca_file = options.ca_file, .name = "vidparse-cli"});
  const bool own_service = options.service.empty();
  std::string base;
  if (own_service) {
    const std::optional<resolve::ServiceAddress> address = embedded.start();
    // The run ends with the none-saved status, and nothing is printed here.
    if (!address) return kExitNoneSaved;
    base = "http://" + address->host + ":" + std::to_string(address->port);
  } else {
    // parse_options already checked this address, so index 0 holds.
    base = std::get<0>(service_base(options.service));
  }

  Progress progress(::isatty(STDERR_FILENO) == 1, options.quiet);
  // Created once and shared by every file of the run.
  const std::function<int()> digits = resolve::seeded_digits();
  Tally tally;
  for (const std::string& text : texts) {
    ++tally.items;
    const Resolution resolution = resolve_text(base, own_service, text);
    // The JSON line is printed before the ok check, so failed texts appear too, each with the
    // input added.
    if (options.json) {
      json line = resolution.reply;
      line["input"] = text;
      std::printf("%s\n", dump(line).c_str());
      std::fflush(stdout);
    }
    // A failed text does not add to items_ok, which lowers the exit status.
    if (!resolution.ok) {
      progress.say("vidparse-cli: " + shown(text) + ": " + resolution.reason);
      continue;
    }
    if (options.json) {
      ++tally.items_ok;
    } else if (options.dry_run) {
      dry_run_item(resolution);
      ++tally.items_ok;
    } else if (archive) {
      // The returned bool adds 0 or 1.
      tally.items_ok += archived_save(options, *archive, text, resolution, progress, digits, tally);
    } else {
      const std::size_t files =
          resolution.images.empty() ? resolution.videos.size() : resolution.images.size();
      // A work counts as done only when every one of its addresses was saved.
      tally.items_ok += save_item(options, text, resolution, progress, digits, tally).size() == files;
    }
  }
  // Uses the tally collected over all texts.
  return exit_status(tally);
}

}  // namespace cli
