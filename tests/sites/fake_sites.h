#pragma once
// The sites' hosts played by two real servers on 127.0.0.1 (HTTPS and HTTP), with a test CA that
// signs a certificate for the hosts' names. An extractor reaches them through SiteUpstream, which
// sends every request through net::fetch with connect-to entries pointing each host's port 443 and
// 80 at the servers: real TLS with verification, real HTTP, real redirects.
//
// Replies are set per test: one handler per method, host and path. Every request is recorded.

#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/extractor.h"
#include "tests/support/pause_log.h"

namespace sites_testing {

// Host names the certificate covers when a test names none: the four sites of this folder's
// first tests and their CDNs.
std::vector<std::string> default_names();

struct Seen {
  std::string method;
  std::string host;    // without port
  std::string target;  // path and query as sent
  httplib::Headers headers;
  std::string body;
  std::string scheme{};  // "https" or "http"
  std::string path{};    // the target's path, decoded
  std::string query{};   // the target's query as sent, without "?"

  std::string header(const std::string& name) const;  // empty when absent
};

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

class FakeSites {
 public:
  explicit FakeSites(std::vector<std::string> names = default_names());
  ~FakeSites();
  FakeSites(const FakeSites&) = delete;
  FakeSites& operator=(const FakeSites&) = delete;

  // False when the certificates could not be made (no openssl command) or a server not started.
  bool valid() const { return valid_; }

  // Answers `method` ("GET", "POST", "HEAD") requests for host + path (without query).
  void on(std::string method, std::string host, std::string path, Handler handler);
  // Shorthands: a fixed reply, a redirect.
  void reply(std::string host, std::string path, int status, std::string body,
             std::string content_type = "text/html; charset=utf-8");
  void redirect(std::string host, std::string path, std::string location, int status = 302);

  std::vector<Seen> seen() const;
  // The requests that reached one host, in order.
  std::vector<Seen> seen_by(const std::string& host) const;
  // Requests that reached host + path (query ignored).
  int count(const std::string& host, const std::string& path) const;
  // Forgets the recorded requests.
  void forget();
  // Forgets every handler and every recorded request, for a suite that sets each case afresh.
  void reset();

  const std::string& ca_file() const { return ca_file_; }
  int https_port() const { return https_port_; }
  int http_port() const { return http_port_; }

 private:
  void dispatch(const char* scheme, const httplib::Request& request, httplib::Response& response);

  std::string folder_{};
  std::string ca_file_{};
  bool valid_ = false;
  std::unique_ptr<httplib::SSLServer> https_{};
  std::unique_ptr<httplib::Server> http_{};
  std::thread https_thread_{};
  std::thread http_thread_{};
  int https_port_ = 0;
  int http_port_ = 0;

  struct Route {
    std::string method;
    std::string host;
    std::string path;
    Handler handler;
  };
  mutable std::mutex mutex_{};
  std::vector<Route> routes_{};
  std::vector<Seen> seen_{};
};

// The service's outbound side pointed at FakeSites: every host's 443 and 80 go to the servers.
// A site's pauses are recorded, not slept.
class SiteUpstream final : public service::Upstream {
 public:
  explicit SiteUpstream(const FakeSites& sites) : sites_(sites) {}
  net::Response fetch(net::Request request) override;
  void pause(std::chrono::milliseconds interval) override { pauses_.record(interval); }
  int calls() const { return calls_; }
  std::vector<std::chrono::milliseconds> pauses() const { return pauses_.taken(); }

 private:
  const FakeSites& sites_;
  int calls_ = 0;
  testing_support::PauseLog pauses_{};
};

// Handlers that give a fixed reply or a redirect, for on().
Handler reply(int status, std::string body, std::string content_type = "application/json");
Handler redirect(int status, std::string location);

// For EXPECT_TRUE: the outcome is a work / an error of that kind; otherwise says what it was.
::testing::AssertionResult is_work(const service::Outcome& outcome);
::testing::AssertionResult is_error(const service::Outcome& outcome, service::ErrorKind kind);
std::string_view kind_name(service::ErrorKind kind);

// The value of a request's header, empty when absent.
std::string header_of(const Seen& seen, const std::string& name);

}  // namespace sites_testing
