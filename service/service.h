#pragma once
// What the service does with a request, apart from HTTP: the front page and its cookie, the
// program's signed POST, the JSON API. The HTTP server (server.h) hands it the parts of a
// request it needs and sends back the Reply it gets. Thread-safe.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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

class Service {
 public:
  Service(Registry registry, std::unique_ptr<Upstream> upstream, ServiceOptions options = {});

  // The page at "/" with a fresh session cookie.
  Reply front_page() const;
  // POST /video/<name>. `host` is the Host the client used, for relay addresses.
  Reply video(std::string_view service_path, std::string_view body, std::string_view cookie_header,
              std::string_view host);
  // GET /api/v1/parse; `query` is the raw query string ("url=...").
  Reply api_parse(std::string_view query, std::string_view host);

  // Resolves one link with `extractor`, through the cache.
  Outcome resolve(const Extractor& extractor, const std::string& link);

  const Keys& keys() const { return keys_; }
  Upstream& upstream() { return *upstream_; }
  const Registry& registry() const { return registry_; }
  bool relay() const { return options_.relay; }

  static std::int64_t unix_now();

 private:
  Publisher publisher(std::string_view host) const;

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
