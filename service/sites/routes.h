#pragma once
// Failures mapped to the error kinds, a site's routes tried in order with its memory of the one
// that answered, and the small base every extractor derives from.

#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/fetch.h"
#include "service/extractor.h"
#include "service/sites/sites.h"

namespace service::sites {

// ---- Failures ---------------------------------------------------------------------------------

Error make_error(ErrorKind kind, std::string detail);

// What a finished exchange means when it is not a 2xx: nullopt for a 2xx. A refusal by the
// outbound policy is an unsupported link (a redirect it refused: upstream changed), its detail
// the rule; other network failures are unreachable; a status means what service::kind_of_status says
// (Retry-After read with a risk). `what` names the request in the detail ("K1 page").
std::optional<Error> exchange_error(const net::Response& response, std::string_view what);

// A route: a name for Work::route and logs, and the attempt itself.
struct Route {
  std::string_view name;
  std::function<Outcome()> run;
};

// Tries the routes in order; the first Work wins and carries its route's name (followed by "/"
// and the variant when the route set Work::route to one, e.g. "H1/reflow"). An
// unsupported-link error ends the search at once (no other route can make a profile a work).
// When all fail: unavailable if any saw a deletion, else risk control if any saw one, else
// unreachable if every failure was the network, else upstream changed; the detail lists each
// route's failure.
Outcome run_routes(std::span<const Route> routes);

// Which of a site's routes answered last. A site whose first route has stopped carrying data
// would otherwise pay for that route on every link; with a memory the route that answered last
// is tried first, the others after it in their own order. Every `explore_every`-th call keeps the
// routes' own order, so a repaired primary route is found again. Safe to share between threads.
class RouteMemory {
 public:
  explicit RouteMemory(unsigned explore_every = 16)
      : explore_every_(explore_every == 0 ? 1 : explore_every) {}
  // The order to try `routes` in on this call.
  std::vector<const Route*> order(std::span<const Route> routes);
  void answered(std::string_view name);
  std::string last() const;

 private:
  const unsigned explore_every_;
  mutable std::mutex mutex_;
  std::string last_{};
  unsigned calls_ = 0;
};

// As above, in the order the memory gives, telling it which route answered.
Outcome run_routes(std::span<const Route> routes, RouteMemory& memory);
Error combine_failures(std::span<const std::pair<std::string_view, Error>> failures);

// ---- One site ---------------------------------------------------------------------------------

// What the registry knows of a site.
struct SiteInfo {
  std::string_view service_path;                      // "/video/douyin"
  std::span<const std::string_view> domains;          // registered domains, static
  std::span<const std::string_view> media_domains{};  // Extractor::media_domains, static
};

// What every extractor shares: its site's info, and its routes run with the site's memory of the
// route that answered last. A site file writes its constructor and resolve.
class SiteExtractor : public Extractor {
 public:
  SiteExtractor(SiteInfo info, const SitesConfig& config)
      : info_(info), memory_(config.remember_routes ? 16 : 1) {}
  std::string_view service_path() const final { return info_.service_path; }
  std::span<const std::string_view> domains() const final { return info_.domains; }
  std::span<const std::string_view> media_domains() const final { return info_.media_domains; }

 protected:
  Outcome run(std::span<const Route> routes) const { return run_routes(routes, memory_); }

 private:
  SiteInfo info_;
  mutable RouteMemory memory_;
};

}  // namespace service::sites
