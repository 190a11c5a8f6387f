#pragma once
// The simulator's front door: an HTTP proxy on 127.0.0.1 as libcurl uses one through
// https_proxy / http_proxy. A CONNECT to a simulated host's port 443 is tunnelled into the TLS
// server, to port 80 into the plain server; an absolute-URI request ("GET http://host/p") is
// passed on to the plain server, which reads the host from the target. Unknown hosts get 502,
// as an unreachable site would look to the client.

#include <functional>
#include <memory>
#include <string_view>

namespace sitesim {

class Proxy {
 public:
  using HostCheck = std::function<bool(std::string_view host)>;

  Proxy();
  ~Proxy();
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  // Binds 127.0.0.1:`port` (0: any) and serves on its own threads; throws std::runtime_error.
  void start(int port, int tls_port, int plain_port, HostCheck known_host);
  // Closes the listener and every tunnel, and joins the threads; harmless when stopped.
  void stop();
  int port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sitesim
