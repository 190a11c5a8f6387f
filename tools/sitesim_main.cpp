// The site simulator as a program, for the demo and the black-box tests: serves until SIGINT or
// SIGTERM. Point the service at it with https_proxy/http_proxy and its CA file.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "tools/sitesim/simulator.h"

namespace {

// Printed for --help and after every usage error.
constexpr std::string_view kHelp =
    "usage: sitesim [--port N] [--media DIR] [--video-size BYTES] [--ca-file FILE]\n"
    "       sitesim --catalogue | --share-texts\n"
    "\n"
    "Fakes the nine short-video sites on 127.0.0.1 behind an HTTP proxy that answers CONNECT,\n"
    "with certificates from a CA made at start. Prints where it listens, then serves until\n"
    "SIGINT or SIGTERM:\n"
    "  proxy http://127.0.0.1:P      use as https_proxy and http_proxy\n"
    "  https 127.0.0.1:P / http 127.0.0.1:P   the servers behind it (for connect-to host maps)\n"
    "  ca-file FILE                  trust this (the service's --ca-file / VIDPARSE_CA_FILE)\n"
    "  connect-to HOST:443:127.0.0.1:P   one line per host and port, the host-map alternative\n"
    "\n"
    "  --port N           proxy port (default 0: any free port)\n"
    "  --media DIR        serve DIR/video.mp4 and DIR/cover.jpg for every video and picture\n"
    "  --video-size N     size of the generated videos (default 4096)\n"
    "  --ca-file FILE     write the CA there (default: a temporary folder removed at exit)\n"
    "  --catalogue        print the catalogue of works (JSON) and exit\n"
    "  --share-texts      print one line per work input, \"work-id<TAB>form<TAB>text\", and exit\n"
    "  --help             show this text\n";

// Usage errors exit with 2, distinct from the 1 used when start fails.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "sitesim: %s\n\n%s", message.c_str(), kHelp.data());
  return 2;
}

// Parses base 10 and rejects empty text, trailing characters and negatives: "80x" stops at 'x',
// and "" leaves end equal to text. Overflow clamps to LLONG_MAX, which the callers' upper bounds
// reject.
bool parse_number(const char* text, long long& out) {
  char* end = nullptr;
  out = std::strtoll(text, &end, 10);
  return end && *end == '\0' && end != text && out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  sitesim::Options options;
  bool catalogue = false, share_texts = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Consumes the next argument by advancing i, so the loop skips it. It returns nullptr when the
    // option is the last argument.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) return nullptr;
      (void)name;
      return argv[++i];
    };
    long long number = 0;
    if (arg == "--help") {
      std::fputs(kHelp.data(), stdout);
      return 0;
    } else if (arg == "--catalogue") {
      catalogue = true;
    } else if (arg == "--share-texts") {
      share_texts = true;
    } else if (arg == "--port") {
      const char* text = value("--port");
      // Port 0 passes, meaning any free port.
      if (!text || !parse_number(text, number) || number > 65535)
        return usage_error("--port needs a port number");
      options.proxy_port = static_cast<int>(number);
    } else if (arg == "--media") {
      const char* text = value("--media");
      if (!text) return usage_error("--media needs a folder");
      options.media_dir = text;
    } else if (arg == "--video-size") {
      const char* text = value("--video-size");
      // The bounds are 32 bytes and 64 << 20 = 67108864 bytes.
      if (!text || !parse_number(text, number) || number < 32 || number > (64LL << 20))
        return usage_error("--video-size needs a size between 32 and 67108864");
      options.video_size = static_cast<std::size_t>(number);
    } else if (arg == "--ca-file") {
      const char* text = value("--ca-file");
      if (!text) return usage_error("--ca-file needs a path");
      options.ca_file = text;
    } else {
      return usage_error("unknown argument " + std::string(arg));
    }
  }

  // Blocked before any thread starts, so every thread leaves them to sigwait below.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // The simulator is constructed before the catalogue and share-text checks, but start is called
  // only on the serving path.
  sitesim::Simulator simulator(options);
  if (catalogue) {
    // If both flags are given, the catalogue is printed and share texts never are.
    std::puts(simulator.catalogue().dump(2).c_str());
    return 0;
  }
  if (share_texts) {
    for (const auto* work : simulator.works()) {
      for (const auto& input : work->inputs)
        std::printf("%s\t%s\t%s\n", work->id.c_str(), input.form.c_str(), input.text.c_str());
    }
    return 0;
  }
  try {
    // start reports failure by throwing; the message is printed and the exit status is 1.
    simulator.start();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "sitesim: %s\n", error.what());
    return 1;
  }
  // The lines follow the format described in the help text. "ready" comes last and is flushed, so
  // a reader of stdout knows every address line has already arrived.
  std::printf("proxy %s\nhttps 127.0.0.1:%d\nhttp 127.0.0.1:%d\nca-file %s\n", simulator.proxy_url().c_str(),
              simulator.https_port(), simulator.http_port(), simulator.ca_file().c_str());
  for (const auto& entry : simulator.connect_to())
    std::printf("connect-to %s\n", entry.c_str());
  std::printf("ready\n");
  std::fflush(stdout);
  int received = 0;
  // Blocks until SIGINT or SIGTERM arrives, then stops the servers and exits with 0.
  sigwait(&signals, &received);
  simulator.stop();
  return 0;
}
