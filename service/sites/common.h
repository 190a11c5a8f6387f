#pragma once
// What the nine extractors share: the user agents the sites expect, URL pieces, one parse's
// session (cookie jar, redirects read or followed by hand), failures mapped to the error kinds,
// several routes tried in order, JSON read by path, and HTML read by simple selectors.
//
// Everything here returns values; nothing throws. Gumbo stays out of this header so that a site
// file sees only strings and JSON.

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/encode.h"
#include "net/fetch.h"
#include "service/extractor.h"
#include "service/sites/sites.h"

namespace service::sites {

using Json = nlohmann::json;

// ---- User agents and headers the sites expect -------------------------------------------------

// Kuaishou refuses desktop agents where this one is asked for; the exact iOS version is not checked.
inline constexpr std::string_view ua_iphone =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 26_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/26.0 Mobile/15E148 Safari/604.1";
inline constexpr std::string_view ua_chrome79 =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/79.0.3945.88 Safari/537.36";
inline constexpr std::string_view ua_android =
    "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Mobile Safari/537.36";
inline constexpr std::string_view accept_html =
    "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
inline constexpr std::string_view accept_json = "application/json, text/plain, */*";

// When a site says "slow down" without saying for how long.
inline constexpr int default_retry_after_s = 60;

// ---- URL pieces -------------------------------------------------------------------------------

struct UrlParts {
  std::string scheme{};     // lower-case, "https"
  std::string authority{};  // as written: host[:port], userinfo dropped
  std::string host{};       // lower-case, no port
  std::string path{};       // "/" when empty
  std::string query{};      // without the "?"; empty when none
};

// Splits an absolute http(s) URL; nullopt for anything else.
std::optional<UrlParts> split_url(std::string_view url);
std::string url_host(std::string_view url);  // empty when not an absolute URL
std::string url_path(std::string_view url);  // empty when not an absolute URL

// True when `host` equals `domain` or ends with "." + domain (both compared lower-case).
bool host_matches(std::string_view host, std::string_view domain);
bool host_matches_any(std::string_view host, std::span<const std::string_view> domains);

// %XX decoded, "+" left as is (the sites' ids never carry one); malformed escapes stay verbatim.
std::string percent_decode(std::string_view text);
// Every byte outside the unreserved set as %XX.
using net::percent_encode;

// The decoded value of the first query parameter `name` of a URL (or of a bare query); nullopt
// when absent.
std::optional<std::string> query_param(std::string_view url, std::string_view name);

// `location` (absolute, scheme-relative, absolute-path or relative) resolved against `base`.
std::string resolve_reference(std::string_view base, std::string_view location);

// The last non-empty path segment; empty when the path has none.
std::string last_path_segment(std::string_view url);

// Runs of ASCII digits only, e.g. an id.
bool all_digits(std::string_view text);

// ---- One parse's session ----------------------------------------------------------------------

bool is_redirect(int status);

// One exchange and, for a 3xx, where it points.
struct Hop {
  net::Response response{};
  std::string url{};       // the URL asked for
  std::string location{};  // absolute; empty unless a 3xx carried a Location
};

// The outbound side for one parse: every request goes through the Upstream, and cookies set by any
// reply are sent with the later requests of the same parse. A site's hosts span several domains
// (Kuaishou's short link lives on kuaishou.com, its page on chenzhongtech.com) and the sources
// carry the first reply's cookies to the next host, so the jar is not scoped by domain; it lives
// only as long as one resolve call.
class Session {
 public:
  explicit Session(Upstream& upstream) : upstream_(upstream) {}

  // Sends the request with the jar's cookies added (after any Cookie header the caller set) and
  // keeps the cookies the reply sets. Redirects are never followed here.
  net::Response fetch(net::Request request);

  // One exchange with Location read, never followed.
  Hop step(net::Request request);

  // Follows redirects by hand so that each hop's cookies reach the next: at most `max_hops`
  // redirects, stopping on a loop. 303, and 301/302 after a POST, continue as GET. The result is
  // the last exchange; a 3xx there means the cap or a loop stopped it (error left none).
  Hop follow(net::Request request, int max_hops = 10);

  // The site's own pause before asking again (Upstream::pause).
  void pause(std::chrono::milliseconds interval) { upstream_.pause(interval); }

  // "a=1; b=2" of the jar, in the order first set.
  std::string cookie_header() const;
  std::optional<std::string> cookie(std::string_view name) const;
  void set_cookie(std::string name, std::string value);

 private:
  void keep_cookies(const net::Response& response);

  Upstream& upstream_;
  std::vector<std::pair<std::string, std::string>> jar_{};
};

// Asks an address for its first byte and keeps no body (a media host may ignore the Range and
// start sending the whole video): enough to learn whether it answers and where it redirects.
Hop probe(Session& session, net::Request request);
// A probe's answer: a 2xx (the body refused by us is no failure), or a 3xx with a Location.
bool answered(const Hop& hop);

// Header lists read better at the call site as {{"User-Agent", ua_iphone}, ...}.
std::vector<net::Header> headers(std::initializer_list<std::pair<std::string_view, std::string_view>> list);

// ---- Failures ---------------------------------------------------------------------------------

Error make_error(ErrorKind kind, std::string detail);

// What a finished exchange means when it is not a 2xx: nullopt for a 2xx. Network failures are
// unreachable; a status means what service::kind_of_status says (Retry-After read with a risk). `what` names
// the request in the detail ("K1 page").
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
  std::string_view service_path;              // "/video/douyin"
  std::span<const std::string_view> domains;  // registered domains, static
};

// What every extractor shares: its site's info, and its routes run with the site's memory of the
// route that answered last. A site file writes its constructor and resolve.
class SiteExtractor : public Extractor {
 public:
  SiteExtractor(SiteInfo info, const SitesConfig& config)
      : info_(info), memory_(config.remember_routes ? 16 : 1) {}
  std::string_view service_path() const final { return info_.service_path; }
  std::span<const std::string_view> domains() const final { return info_.domains; }

 protected:
  Outcome run(std::span<const Route> routes) const { return run_routes(routes, memory_); }

 private:
  SiteInfo info_;
  mutable RouteMemory memory_;
};

// ---- JSON -------------------------------------------------------------------------------------

// Parses a whole body as JSON; nullopt when it is not JSON.
std::optional<Json> parse_json(std::string_view text);
// Parses the JSON value at the start of `text` (leading spaces skipped); whatever follows it (";",
// more statements) is ignored. nullopt when no value parses there.
std::optional<Json> parse_json_prefix(std::string_view text);

// A path is keys and array indices separated by ".", e.g. "aweme_details.0.video.cover.url_list.0";
// "-1" is the last element. Keys containing "." cannot be named this way; use find_key for them.
const Json* json_at(const Json& root, std::string_view path);
// The string there; a number is written as integer or decimal text; anything else gives "".
std::string json_string(const Json& root, std::string_view path);
std::optional<long long> json_int(const Json& root, std::string_view path);
// The array there, or nullptr when absent or not an array.
const Json* json_array(const Json& root, std::string_view path);
// An object member by exact key (for keys with "." or computed keys); nullptr when absent.
const Json* find_key(const Json& object, std::string_view key);

// ---- HTML -------------------------------------------------------------------------------------

// A parsed HTML document (gumbo, as browsers parse), queried with simple selectors: compounds of
// `tag`, `#id`, `.class`, `[attr]`, `[attr=value]` / `[attr="value"]`, separated by spaces for
// descendants, e.g. `#detailVideo img`, `meta[property="og:video"]`, `.detail-name a`.
class Html {
 public:
  // A document whose elements could nest deeper than max_html_depth is not parsed (the parser's
  // time grows steeply with depth): every query then finds nothing and parsed() is false.
  static constexpr std::size_t max_html_depth = 2000;

  explicit Html(std::string_view document);
  ~Html();
  Html(Html&&) noexcept;
  Html& operator=(Html&&) noexcept;
  Html(const Html&) = delete;
  Html& operator=(const Html&) = delete;

  bool parsed() const;

  // The attribute of the first matching element that has it; nullopt when none has.
  std::optional<std::string> attribute(std::string_view selector, std::string_view name) const;
  // That attribute on every matching element that has it, in document order.
  std::vector<std::string> attributes(std::string_view selector, std::string_view name) const;
  // Text content of the first matching element, whitespace collapsed and trimmed; nullopt when
  // no element matches.
  std::optional<std::string> text(std::string_view selector) const;
  // Raw text of every <script> element, in document order.
  std::vector<std::string> scripts() const;
  // The JSON assigned after `marker` in the first script containing it, e.g. marker
  // "window._ROUTER_DATA" for `window._ROUTER_DATA = {...}</script>`: the "=" and spaces after
  // the marker are skipped, a trailing ";" or later statements ignored. nullopt when no script
  // holds the marker or no JSON value follows it.
  std::optional<Json> script_json(std::string_view marker) const;

 private:
  struct Document;
  std::unique_ptr<Document> document_;
};

}  // namespace service::sites
