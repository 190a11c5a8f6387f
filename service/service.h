#pragma once
// What the service does with a request, apart from HTTP: the front page and its cookie, the
// program's signed POST, the JSON API. The HTTP server (server.h) hands it the parts of a
// request it needs and sends back the Reply it gets. Thread-safe.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "service/extractor.h"
#include "service/keys.h"
#include "service/registry.h"
#include "service/reply.h"
#include "service/upstream.h"

namespace service {

struct ServiceOptions {
  bool relay = true;  // false: replies name the original addresses only
  std::size_t cache_entries = 1024;
  std::chrono::seconds cache_ttl{300};
  std::string secret{};  // empty: a random key for this run
};

struct Reply {
  int status = 200;
  std::string content_type{};
  std::string body{};
  std::vector<net::Header> headers{};
  std::string note{};  // for the log: the code and, on failure, what went wrong
};

// A resolution that must reach a site, for the server to run off its event loop: which site,
// which link, the pace it books (the link's registrable domain), and how its outcome becomes
// the reply.
struct Job {
  const Extractor* extractor = nullptr;
  std::string link{};
  std::string pace_key{};
  std::function<Reply(const Outcome&)> finish{};
};
// What a request comes to before any site is asked: its reply (a refusal, or a cached work), or
// a job.
using Plan = std::variant<Reply, Job>;

class Service {
 public:
  Service(Registry registry, std::unique_ptr<Upstream> upstream, ServiceOptions options = {});

  // The page at "/" with a fresh session cookie.
  Reply front_page() const;
  // POST /video/<name>. `host` is the Host the client used, or the operator's public base
  // ("https://v.example.org"), for relay addresses.
  Plan plan_video(std::string_view service_path, std::string_view body, std::string_view cookie_header,
                  std::string_view host);
  // GET /api/v1/parse; `query` is the raw query string ("url=...").
  Plan plan_api(std::string_view query, std::string_view host);
  // Asks the site (the cache keeps a success) and builds the job's reply. Blocks while the
  // extractor works; the server calls it on a thread of its resolution pool.
  Reply run(const Job& job);

  // The cache's answer alone, without asking the site.
  std::optional<Work> cached(const Extractor& extractor, const std::string& link);

  const Keys& keys() const { return keys_; }
  Upstream& upstream() { return *upstream_; }
  const Registry& registry() const { return registry_; }
  bool relay() const { return options_.relay; }

  static std::int64_t unix_now();

 private:
  Publisher publisher(std::string_view host) const;
  // The plan for a found link: the cache's reply, or a job whose reply `finish` builds.
  Plan plan(const Extractor& extractor, const std::string& link, std::function<Reply(const Outcome&)> finish);
  Outcome ask_site(const Extractor& extractor, const std::string& link);

  Registry registry_;
  std::unique_ptr<Upstream> upstream_;
  ServiceOptions options_;
  Keys keys_;
  ResolveCache cache_;
};

// An error reply in the program's shape (gzip JSON), for refusals made before a request reaches
// the service (too large, too slow, no such path).
Reply program_error(ErrorKind kind, std::string detail, int http_status = 0);
// The same in plain JSON, for clients of the API and anything else.
Reply plain_error(ErrorKind kind, std::string detail, int http_status = 0);

}  // namespace service
