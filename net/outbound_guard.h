#pragma once
// The outbound policy inside one libcurl exchange (net/fetch.cpp): the URL checked before the
// exchange, and libcurl's callbacks that check every hop's name and port, and the address a
// connection is opened to (the one really used, so a name that resolves differently on the second
// lookup gains nothing).

#include <curl/curl.h>

#include <string>

#include "net/outbound.h"

namespace net {

class OutboundGuard {
 public:
  enum class Proxy {
    none,         // straight to the host (or a connect-to entry's address)
    named,        // every hop through the request's proxy
    environment,  // as libcurl reads the environment, per hop
  };
  OutboundGuard(const OutboundPolicy& policy, CURL* easy, Proxy proxy)
      : policy_(policy), easy_(easy), proxy_(proxy) {}
  OutboundGuard(const OutboundGuard&) = delete;
  OutboundGuard& operator=(const OutboundGuard&) = delete;

  // Before anything is sent; false with refusal() set.
  bool admits(const std::string& url);
  // Sets the callbacks on the handle; false when libcurl refused one.
  bool install();
  // Why the exchange was refused; empty when it was not.
  const std::string& refusal() const { return refusal_; }

 private:
  struct Hop;
  static curl_socket_t open_socket(void* user, curlsocktype purpose, curl_sockaddr* address);
  static int before_request(void* user, char* primary_ip, char* local_ip, int primary_port, int local_port);
  bool hop(Hop& out);
  bool proxied(const Hop& hop) const;
  void refuse(const Hop& hop, std::string why);

  const OutboundPolicy& policy_;
  CURL* easy_;
  Proxy proxy_;
  std::string refusal_{};
};

}  // namespace net
