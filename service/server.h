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
// Each connection is served by one thread of a fixed pool; a bounded queue holds connections
// waiting for a thread and any beyond it are answered 503 at once. A request must arrive whole
// within Limits::request_time (a client trickling bytes is dropped), its header within
// Limits::header_bytes and a form within Limits::form_bytes.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "service/registry.h"
#include "service/service.h"
#include "service/upstream.h"

namespace service {

struct Limits {
  std::size_t workers = 32;                       // connections served at once
  std::size_t waiting = 256;                      // accepted connections queued for a worker
  std::size_t header_bytes = 8192;                // request line and header fields; browsers stay far below
  std::size_t form_bytes = 65536;                 // a POST body
  std::chrono::milliseconds request_time{10000};  // from a request's first byte to its last
  std::chrono::milliseconds idle_time{5000};      // waiting for a request on an open connection
  std::chrono::milliseconds write_time{15000};    // a write that makes no progress
  std::size_t requests_per_connection = 1000;
  int backlog = 512;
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
