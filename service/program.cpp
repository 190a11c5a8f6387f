/*
 * Turns the command line and environment into a running server. parse_options fills
 * ProgramOptions; run_program then checks the service key and the CA file, blocks SIGINT and
 * SIGTERM, and copies the options into ServerOptions together with an outbound policy built from
 * the registry. It then starts the Server and waits on the signals before stopping it. A bad
 * command line or environment exits with kExitUsage, a failed start with kExitCannotListen, and
 * help or a clean stop with 0.
 */
#include "service/program.h"

#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>

#include "service/limits.h"
#include "service/outbound_policy.h"
#include "service/server.h"

namespace service {
namespace {

// Accepts only a whole decimal from 0 to 65535 that spans the text: the end check rejects "80x",
// and the range check rejects "-1" and "70000".
std::optional<int> parse_port(std::string_view text) {
  int port = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

}  // namespace

std::string_view usage_text() {
  return "usage: vidparse-service [--listen ADDR:PORT] [--public-url URL]... [--client-rate N]\n"
         "                        [--client-connections N] [--ca-file PEM] [--relay on|off] [--quiet]\n"
         "\n"
         "The parse service of vidparse: resolves short-video share links into the title, the\n"
         "cover and the watermark-free video addresses, for the vidparse program (POST /video/<site>)\n"
         "and for scripts (GET /api/v1/parse?url=<share text or link>).\n"
         "\n"
         "  --listen ADDR:PORT  address to serve on (default 127.0.0.1:8080; port 0 picks a free one).\n"
         "                      The first line printed is \"listening on http://ADDR:PORT\".\n"
         "  --public-url URL    a name clients reach the service under (\"https://v.example.org\", behind a\n"
         "                      proxy; repeatable). Requests naming another Host get 421; relay addresses\n"
         "                      name the first URL. The listen address and localhost are always answered.\n"
         "  --client-rate N     resolutions a minute one client address may have the service ask the\n"
         "                      sites for (default 30, bursts of 10; answers from the cache are free);\n"
         "                      past it 429 with Retry-After. 0: no limit.\n"
         "  --client-connections N\n"
         "                      connections one client address may hold open (default 32); past it 503.\n"
         "  --ca-file PEM       also trust the certificates in PEM when talking to the sites (for an\n"
         "                      inspecting proxy); VIDPARSE_CA_FILE in the environment does the same.\n"
         "  --relay on|off      on (default): addresses whose host wants a Referer or user agent are\n"
         "                      handed out as this service's /relay/<token> addresses; off: originals only.\n"
         "  --quiet             no log line per request on standard error.\n"
         "  --help              this text.\n"
         "\n"
         "Requests to the sites go through http_proxy / https_proxy / no_proxy as set. VIDPARSE_SERVICE_KEY\n"
         "sets the secret that signs session cookies and relay addresses (replicas behind one proxy\n"
         "share it; at least 32 bytes, e.g. from `openssl rand -hex 32`); without it every start makes\n"
         "a new one. Stops on SIGINT or SIGTERM.\n";
}

std::variant<ProgramOptions, std::string> parse_options(const std::vector<std::string_view>& args,
                                                        std::string_view ca_env) {
  ProgramOptions options;
  // The environment's CA file is the default; a later --ca-file replaces it.
  options.ca_file = std::string(ca_env);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Consumes the next argument by advancing the loop index, so the loop skips it; nullopt when
    // the option is last on the line.
    auto value = [&](std::string_view name) -> std::optional<std::string_view> {
      if (i + 1 >= args.size()) return std::nullopt;
      (void)name;
      return args[++i];
    };
    // Help is only recorded here and the loop goes on, so an error later on the line is still
    // reported instead of the help text.
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--listen") {
      const auto given = value(arg);
      if (!given) return std::string("--listen needs ADDR:PORT");
      // The last colon splits host from port, so an IPv6 address keeps its own colons:
      // "[::1]:9000" gives host "[::1]" and port "9000".
      const std::size_t colon = given->rfind(':');
      // A leading colon, as in ":8080", leaves no host and is refused.
      if (colon == std::string_view::npos || colon == 0)
        return "--listen wants ADDR:PORT, not \"" + std::string(*given) + "\"";
      const std::optional<int> port = parse_port(given->substr(colon + 1));
      if (!port)
        return "--listen: \"" + std::string(given->substr(colon + 1)) + "\" is not a port (0 to 65535)";
      std::string_view host = given->substr(0, colon);
      // The brackets are stripped, so "[::1]" becomes "::1"; the listening line puts them back for
      // any host that holds a colon.
      if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
      options.host = std::string(host);
      options.port = *port;
    } else if (arg == "--public-url") {
      const auto given = value(arg);
      if (!given) return std::string("--public-url needs a URL such as https://v.example.org");
      const std::variant<PublicUrl, std::string> parsed = parse_public_url(*given);
      if (const std::string* wrong = std::get_if<std::string>(&parsed))
        return "--public-url \"" + std::string(*given) + "\": " + *wrong;
      // The URL is checked by parse_public_url, but the text as given is what gets stored and
      // later passed to the server.
      options.public_urls.emplace_back(*given);
    } else if (arg == "--client-rate" || arg == "--client-connections") {
      const auto given = value(arg);
      int number = -1;
      // end stays null when the value is missing, and the !given test comes first, so from_chars
      // is never called with it.
      const char* end = given ? given->data() + given->size() : nullptr;
      // The value must be all digits from 0 to 1000000: "3.5" stops from_chars at the dot and
      // fails the end check. Connections need at least 1, while a rate of 0 means no limit.
      if (!given || given->empty() || std::from_chars(given->data(), end, number).ptr != end || number < 0 ||
          number > 1000000 || (arg == "--client-connections" && number == 0)) {
        return std::string(arg) + " needs a whole number" + (arg == "--client-connections" ? " from 1" : "");
      }
      (arg == "--client-rate" ? options.client_rate : options.client_connections) = number;
    } else if (arg == "--ca-file") {
      const auto given = value(arg);
      if (!given || given->empty()) return std::string("--ca-file needs a PEM file");
      options.ca_file = std::string(*given);
    } else if (arg == "--relay") {
      const auto given = value(arg);
      if (!given || (*given != "on" && *given != "off")) return std::string("--relay wants on or off");
      options.relay = *given == "on";
    } else {
      return "unknown option \"" + std::string(arg) + "\"";
    }
  }
  return options;
}

int run_program(int argc, char** argv, Registry registry, std::vector<std::string> test_allowance) {
  // argv[0] is the program name and is left out, as parse_options expects.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const char* ca_env = std::getenv("VIDPARSE_CA_FILE");
  std::variant<ProgramOptions, std::string> parsed = parse_options(args, ca_env ? ca_env : "");
  if (const std::string* error = std::get_if<std::string>(&parsed)) {
    std::cerr << "vidparse-service: " << *error << "\n(vidparse-service --help lists the options)\n";
    return kExitUsage;
  }
  const ProgramOptions& options = std::get<ProgramOptions>(parsed);
  if (options.help) {
    std::cout << usage_text();
    return 0;
  }
  const char* secret = std::getenv("VIDPARSE_SERVICE_KEY");
  // Only the length in bytes is checked. An unset key leaves server_options.service.secret
  // untouched, while one that is set but shorter than kMinServiceKeyBytes, even an empty one,
  // stops the start.
  if (secret && std::strlen(secret) < kMinServiceKeyBytes) {
    std::cerr << "vidparse-service: VIDPARSE_SERVICE_KEY has " << std::strlen(secret)
              << " bytes; it needs at least " << kMinServiceKeyBytes
              << " (e.g. from `openssl rand -hex 32`), or unset it for a key of this run\n";
    return kExitUsage;
  }
  if (!options.ca_file.empty()) {
    // Opening and closing the file only shows that it can be read now; its certificates are not
    // parsed here.
    if (std::FILE* file = std::fopen(options.ca_file.c_str(), "rb")) {
      std::fclose(file);
    } else {
      std::cerr << "vidparse-service: cannot read the CA file " << options.ca_file << "\n";
      return kExitUsage;
    }
  }

  // Every thread started from here on inherits the mask, so the signals come to sigwait alone.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // This comes before server.start(), so every server thread has the mask and no thread can take
  // one of these signals with its default action of ending the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  ServerOptions server_options;
  server_options.host = options.host;
  server_options.port = options.port;
  server_options.service.relay = options.relay;
  server_options.public_urls = options.public_urls;
  server_options.limits.resolutions_per_minute = options.client_rate;
  // The parser bounds the count to 1 through 1000000, so the cast to size_t cannot wrap.
  server_options.limits.connections_per_client = static_cast<std::size_t>(options.client_connections);
  if (secret) server_options.service.secret = secret;
  server_options.upstream.ca_file = options.ca_file;
  // The policy is built here, while `registry` still holds the extractors; it is moved into the
  // Server below.
  server_options.upstream.policy = outbound_policy(registry, std::move(test_allowance));
  if (!options.quiet) {
    // The mutex sits behind a shared_ptr so the logger stays copyable, and it keeps log lines
    // written from different threads from interleaving on standard error.
    server_options.log = [mutex = std::make_shared<std::mutex>()](std::string_view line) {
      std::lock_guard lock(*mutex);
      std::cerr << line << '\n';
    };
  }
  Server server(std::move(registry), std::move(server_options));
  try {
    // If start throws, the exception's message is printed and the program exits with
    // kExitCannotListen.
    server.start();
  } catch (const std::exception& error) {
    std::cerr << "vidparse-service: " << error.what() << "\n";
    return kExitCannotListen;
  }
  const bool v6 = options.host.find(':') != std::string::npos;
  // server.port() is printed rather than options.port, so with port 0 the line names the port the
  // server reports.
  std::cout << "listening on http://" << (v6 ? "[" + options.host + "]" : options.host) << ":"
            << server.port() << std::endl;

  int received = 0;
  // Blocks this thread until SIGINT or SIGTERM arrives; which signal came is stored in `received`
  // but not used.
  sigwait(&signals, &received);
  if (!options.quiet) std::cerr << "vidparse-service: stopping\n";
  server.stop();
  return 0;
}

}  // namespace service
