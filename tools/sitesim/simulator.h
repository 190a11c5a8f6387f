#pragma once
// The site simulator: the nine sites of the site sheet, faked on 127.0.0.1 for tests and the
// demo. Start it, then point a client at it either way:
//
//   https_proxy=http_proxy=<proxy_url()>   CONNECT and absolute-URI requests, as libcurl sends them
//   connect_to() entries (libcurl CURLOPT_CONNECT_TO): "HOST:443:127.0.0.1:<https_port()>" and
//                                           "HOST:80:127.0.0.1:<http_port()>" for every host
//
// and trust ca_file(), a CA made at start that signed the one certificate every host shows.
//
// Works and their switches. Every work of catalogue() can have any of its site's routes broken
// while running (set_route_broken, or over HTTP: "http://control.sitesim.example/break?work=ID&
// route=R", "/mend?work=ID&route=R", "/down?host=H", "/up?host=H", "/reset" through the proxy); a
// broken route answers as the catalogue's routes[].when_broken says, which is the sheet's failure
// signal for that route. Some works have routes broken by design (Work::broken_routes) to show a
// fallback. A host can be taken down (set_host_down) to show an unreachable site.
//
// Catalogue format (catalogue(), `sitesim --catalogue`), JSON:
//   {"format":1,
//    "proxy":"http://127.0.0.1:P", "ca_file":"…", "connect_to":["HOST:443:127.0.0.1:P", …],  (running only)
//    "sites":[{"name":"douyin","service_path":"/video/douyin","display_name":"抖音",
//              "hosts":[…],
//              "routes":[{"id":"D1","request":"GET
//              https://…","when_broken":"…","needs_user_cookie":false}]}],
//    "works":[{"id":"douyin-video","site":"douyin","service_path":"/video/douyin",
//              "kind":"video|images|deleted|risk_control|changed|unreachable|fallback|not_a_work",
//              "description":"…",
//              "inputs":[{"form":"short_link|full_address|share_text|…","text":"…"}],
//              "broken_routes":["D1"],                       // by design
//              "expect":EXPECT,
//              "with_user_cookie":EXPECT}],                  // only where a cookie route exists
//    "fallbacks":[{"work":"douyin-video","steps":[{"break":"D1","answer":"D2"}, …]}]}
//   EXPECT = {"error":null | "UNSUPPORTED_LINK" | "WORK_UNAVAILABLE" | "RISK_CONTROL" |
//                   "UPSTREAM_CHANGED" | "UPSTREAM_UNREACHABLE",
//             "route":"D1",              // the route that answers (errors: the one that decides)
//             "title":"…","cover":"…","author":"…","music":"…",     // "" when the site gives none
//             "videos":["…"],            // watermark-free, best first
//             "also_accepted":["…"],     // other addresses of the same video some sources return
//             "images":["…"],            // an image post's pictures, in order (videos then empty)
//             "media_headers":{"Referer":"…"},  // what the video host insists on
//             "note":"…"}
// Every input of a work resolves to its expect; every URL in expect is served by the simulator.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sitesim/site.h"

namespace sitesim {

inline constexpr std::string_view kControlHost = "control.sitesim.example";

struct Options {
  int proxy_port = 0;                 // 0: any free port
  std::filesystem::path media_dir{};  // video.mp4 and cover.jpg served for every video/picture
  std::size_t video_size = 4096;      // size of generated videos
  std::filesystem::path ca_file{};    // where to write the CA; empty: a temporary folder
};

struct LoggedRequest {
  std::string method{};
  std::string url{};  // scheme://host/path?query
  std::vector<Header> headers{};
  std::string body{};
  int status = 0;
};

// How a site falls back: one work of each site with its routes broken one after another (they
// stay broken), and after each the route that answers, or the catalogue's error name when none is
// left. In the sites' own order, as a client that remembers no route tries them.
struct FallbackStep {
  std::string break_route{};
  std::string answer{};
};
struct FallbackChain {
  std::string work{};
  std::vector<FallbackStep> steps{};
};
const std::vector<FallbackChain>& fallback_chains();

class Simulator {
 public:
  explicit Simulator(Options options = {});
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Makes the CA, writes its file, starts the TLS and plain servers and the proxy. Throws
  // std::runtime_error when something cannot be made or bound, std::logic_error when running.
  void start();
  // Ends every connection and joins the threads; removes a temporary CA folder. Harmless twice.
  void stop();
  bool running() const;

  std::string proxy_url() const;  // "http://127.0.0.1:<port>"
  int proxy_port() const;
  int https_port() const;
  int http_port() const;
  std::string ca_file() const;
  std::string ca_pem() const;
  std::vector<std::string> hosts() const;       // every simulated host name
  std::vector<std::string> connect_to() const;  // libcurl connect-to entries for all of them

  const std::vector<Site>& sites() const;
  const Work* find_work(std::string_view id) const;
  std::vector<const Work*> works() const;
  nlohmann::json catalogue() const;

  void set_route_broken(std::string_view work, std::string_view route, bool broken = true);
  // A host that is down: the proxy refuses CONNECT to it (502), and through a host map it answers
  // 503, so a client sees it unreachable either way.
  void set_host_down(std::string_view host, bool down = true);
  // Back to the catalogue's state: only routes broken by design, every host up, counters cleared.
  void reset_switches();

  std::vector<LoggedRequest> requests() const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sitesim
