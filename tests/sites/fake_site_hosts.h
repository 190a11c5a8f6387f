#pragma once
// The sites' own host names served from 127.0.0.1 for the extractor tests.
//
// One HTTPS and one HTTP server answer for every host named at construction: the certificate is
// signed by a throwaway CA made with the `openssl` command and names all the hosts, so the
// extractors' requests go out to "https://api.weishi.qq.com/..." unchanged and are verified as
// usual; libcurl's connect-to entries send them here instead. Handlers are chosen by Host and path
// and can be swapped between cases; every request is recorded.

#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/fetch.h"
#include "service/extractor.h"

namespace sites_fixture {

struct Seen {
  std::string method{};
  std::string scheme{};  // "https" or "http"
  std::string host{};    // without the port
  std::string path{};
  std::string query{};  // the raw query, without "?"
  std::string body{};
  httplib::Headers headers{};

  std::string header(const std::string& name) const;
};

using Handler = std::function<void(const Seen& request, httplib::Response& response)>;

class FakeSiteHosts {
 public:
  explicit FakeSiteHosts(std::vector<std::string> hosts);
  ~FakeSiteHosts();
  FakeSiteHosts(const FakeSiteHosts&) = delete;
  FakeSiteHosts& operator=(const FakeSiteHosts&) = delete;

  // False when the certificates could not be made or a server could not start.
  bool valid() const { return valid_; }

  // Answers METHOD on host + path (the path without its query), on both schemes. A request that
  // no handler takes gets 501 and is recorded all the same.
  void on(const std::string& method, const std::string& host, const std::string& path, Handler handler);
  // Forgets every handler and every recorded request.
  void reset();

  std::vector<Seen> seen() const;
  // The recorded requests to one host, in order.
  std::vector<Seen> seen_by(const std::string& host) const;

  const std::string& ca_file() const { return ca_file_; }
  std::vector<std::string> connect_to() const;

 private:
  void serve(const std::string& scheme, const httplib::Request& request, httplib::Response& response);

  std::vector<std::string> hosts_;
  std::string folder_{};
  std::string ca_file_{};
  std::unique_ptr<httplib::SSLServer> https_{};
  std::unique_ptr<httplib::Server> http_{};
  std::thread https_thread_{};
  std::thread http_thread_{};
  int https_port_ = 0;
  int http_port_ = 0;
  bool valid_ = false;

  mutable std::mutex mutex_{};
  std::map<std::string, Handler> handlers_{};  // "METHOD host path"
  std::vector<Seen> seen_{};
};

// The service's outbound side as the tests give it: the real fetch, with the fake hosts mapped
// and their CA trusted, no proxy, short time-outs.
class FixtureUpstream final : public service::Upstream {
 public:
  explicit FixtureUpstream(const FakeSiteHosts& hosts) : hosts_(hosts) {}
  net::Response fetch(net::Request request) override;

 private:
  const FakeSiteHosts& hosts_;
};

// Replies the handlers give.
Handler reply(int status, std::string body, std::string content_type = "application/json");
Handler redirect(int status, std::string location);

}  // namespace sites_fixture
