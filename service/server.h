#pragma once
// The parse service over HTTP: a Server that starts in-process (the tests and the window
// program embed it) and serves the program `vidparse-service`.
//
//   service::Server server(std::move(registry), {.host = "127.0.0.1", .port = 0});
//   server.start();               // bound when this returns; throws when it cannot bind
//   int port = server.port();     // the port it got
//   server.stop();                // ends open connections promptly and joins
//
// Endpoints: GET / (the front page and the session cookie), POST /video/<site> (the program's
// signed form; gzip JSON), GET /api/v1/parse?url=... (plain JSON), GET /healthz, GET
// /relay/<token>. Requests may name the service in absolute form ("GET http://host/path"), as
// they arrive when a client reaches the service as its HTTP proxy.
//
// One thread runs an event loop (Boost.Asio) that reads every connection and writes every
// reply, the relay's upstream transfers included (libcurl's multi interface on the same loop),
// so an idle, trickling or slow-reading client costs a socket and a buffer, not a thread.
// Resolutions, which block while a site answers, run on a small pool, each after its site's
// pace allows. A request must arrive whole within Limits::request_time, its head within
// Limits::header_bytes and a form within Limits::form_bytes.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/registry.h"
#include "service/service.h"
#include "service/upstream.h"

namespace service {

struct Limits {
  std::size_t header_bytes = 8192;                // request line and header fields; browsers stay far below
  std::size_t form_bytes = 65536;                 // a request body
  std::chrono::milliseconds request_time{10000};  // from a request's first byte to its last
  std::chrono::milliseconds idle_time{5000};      // waiting for a request on an open connection
  std::chrono::milliseconds write_time{15000};    // a write that makes no progress
  std::size_t requests_per_connection = 1000;
  int backlog = 512;
  std::size_t connections = 10000;                    // open at once; past it, 503 at once
  std::size_t connections_per_client = 32;            // from one address (an IPv6 client by its /64)
  std::size_t resolvers = 8;                          // threads that run resolutions
  std::size_t waiting = 256;                          // resolutions queued for a thread; past it, 503
  std::chrono::milliseconds longest_pace_wait{5000};  // a longer wait for a site is answered at once
  int resolutions_per_minute = 30;                    // per client, for links that reach a site; 0: no limit
  int resolution_burst = 10;
};

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 8080;  // 0: a free port
  Limits limits{};
  ServiceOptions service{};
  UpstreamOptions upstream{};
  // Relay addresses name the address the server listens on instead of the Host the client
  // used: for a client that reaches it under other names through connect-to entries (the
  // window program's own service), whose web view knows nothing of those entries.
  bool relay_at_listen_address = false;
  // Host names the service answers to, as public URLs ("https://v.example.org"): addresses it
  // hands out name the first. The listen address, and any name under the reserved domain
  // "example" (the window program's built-in names), are always answered.
  std::vector<std::string> public_urls{};
  // false: any Host is answered (the old behaviour, for clients that send made-up names).
  bool check_host = true;
  // One line per request ("POST /video/douyin 200 code=200 ... 3 ms"); none when empty. The line
  // is printable ASCII alone (log_escape) and names a relay token by its start (log_path).
  std::function<void(std::string_view line)> log{};
};

// `text` with control bytes, bytes past '~' and the backslash as \xNN: a decoded path may carry
// %0A or %1B, and a log line must neither forge another nor drive the operator's terminal.
std::string log_escape(std::string_view text);
// The path as the log shows it, escaped: "/relay/<token>" cut to the token's first 8 characters
// and "…", since a whole token would let whoever reads the log fetch through the relay.
std::string log_path(std::string_view path);

class Server {
 public:
  explicit Server(Registry registry, ServerOptions options = {});
  // With an Upstream of the caller's making instead of one over net::fetch.
  Server(Registry registry, ServerOptions options, std::unique_ptr<Upstream> upstream);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts serving on a thread of its own. Throws std::runtime_error when the address
  // cannot be bound, std::logic_error when already started.
  void start();
  // Stops accepting, ends open connections (an idle one at once, a busy one at its next read or
  // write) and joins every thread. Harmless when not running.
  void stop();

  bool running() const;
  int port() const;
  const std::string& host() const;
  std::string url() const;  // "http://host:port"
  Service& service();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace service
