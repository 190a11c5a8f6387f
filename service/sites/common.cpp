/*
 * Shared helpers for the site extractors: URL splitting and reference resolution, query and
 * percent decoding, a per-parse Session that keeps a cookie jar and follows redirects itself,
 * mapping of fetch and route failures onto error kinds, running routes in order (optionally
 * putting the last one that answered first), dotted-path JSON lookup, and a small CSS-like
 * selector engine over a gumbo parse tree. Session::fetch is the single path to the upstream: it
 * turns off the fetcher's own redirects, merges jar cookies into the request and stores the
 * response's cookies, and step, follow and probe all build on it. Html refuses to parse a document
 * whose estimated nesting exceeds max_html_depth, and every query on such a document then finds
 * nothing.
 */
#include "service/sites/common.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>

#include "service/errors.h"

namespace service::sites {
namespace {

// Casts through unsigned char because std::tolower is undefined for negative char values, which
// bytes of 0x80 and above become.
char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string to_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

// Lengths are compared first, so std::equal never reads past the end of b.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Returns -1 for a non-hex character; percent_decode tests both digits for >= 0 before combining
// them.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Removes "." and ".." segments the way a browser does when it resolves a reference.
std::string remove_dot_segments(std::string_view path) {
  // Example: "/a/b/../c/./d" gives segments a, b, .., c, ., d; ".." pops b and "." is dropped, so
  // out holds a, c, d and the result is "/a/c/d".
  std::vector<std::string_view> out;
  // Because the loop runs while start <= size, a trailing "/" produces one final empty segment, so
  // "/a/" comes back as "/a/".
  std::size_t start = 1;  // paths here always begin with "/"
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    // A dot segment at the very end leaves an empty segment behind, so "/a/b/.." becomes "/a/" and
    // still reads as a directory.
    const bool last = end == path.size();
    if (segment == "..") {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else if (segment == ".") {
      if (last) out.emplace_back();
    } else {
      out.push_back(segment);
    }
    start = end + 1;
  }
  std::string result;
  for (std::string_view segment : out) {
    result += '/';
    result += segment;
  }
  // An empty input skips the loop entirely and comes back as "/".
  return result.empty() ? "/" : result;
}

}  // namespace

// ---- URL pieces -------------------------------------------------------------------------------

std::optional<UrlParts> split_url(std::string_view url) {
  // Nullopt unless the text has "://" and an http or https scheme; resolve_reference relies on
  // this to tell absolute URLs from references.
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  UrlParts parts;
  parts.scheme = to_lower(url.substr(0, colon));
  if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(colon + 3);
  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  // Any userinfo is dropped, up to the last '@' inside the authority.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  if (authority.empty()) return std::nullopt;
  parts.authority = std::string(authority);
  std::string_view host = authority;
  // An IPv6 literal keeps its brackets as the host, and the port after "]" is left out.
  if (host.front() == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else if (const std::size_t port = host.find(':'); port != std::string_view::npos) {
    host = host.substr(0, port);
  }
  parts.host = to_lower(host);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  // The fragment is cut off before the query is split, and an empty path becomes "/".
  rest = rest.substr(0, rest.find('#'));
  const std::size_t question = rest.find('?');
  parts.path = std::string(rest.substr(0, question));
  if (parts.path.empty()) parts.path = "/";
  if (question != std::string_view::npos) parts.query = std::string(rest.substr(question + 1));
  return parts;
}

// Empty when the text is not an http(s) URL; url_path below behaves the same way.
std::string url_host(std::string_view url) {
  auto parts = split_url(url);
  return parts ? parts->host : std::string();
}

std::string url_path(std::string_view url) {
  auto parts = split_url(url);
  return parts ? parts->path : std::string();
}

bool host_matches(std::string_view host, std::string_view domain) {
  if (host.size() < domain.size() || domain.empty()) return false;
  const std::string_view tail = host.substr(host.size() - domain.size());
  if (!iequals(tail, domain)) return false;
  return host.size() == domain.size() || host[host.size() - domain.size() - 1] == '.';
}

bool host_matches_any(std::string_view host, std::span<const std::string_view> domains) {
  return std::any_of(domains.begin(), domains.end(),
                     [host](std::string_view domain) { return host_matches(host, domain); });
}

// Decodes %XX only when two hex digits follow the '%'; anything else, including a lone '%', is
// copied unchanged, and '+' is not turned into a space.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Accepts a full URL or a bare query string; a URL with "://" and no '?' has no parameters. Names
// and values are percent-decoded before comparing, the first match wins, and a name without '='
// ("a&b=1" asked for "a") yields an empty string rather than nullopt.
std::optional<std::string> query_param(std::string_view url, std::string_view name) {
  std::string_view query = url;
  if (const std::size_t question = url.find('?'); question != std::string_view::npos) {
    query = url.substr(question + 1);
  } else if (url.find("://") != std::string_view::npos) {
    return std::nullopt;
  }
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t equals = pair.find('=');
    if (percent_decode(pair.substr(0, equals)) == name) {
      return equals == std::string_view::npos ? std::string() : percent_decode(pair.substr(equals + 1));
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return std::nullopt;
}

std::string resolve_reference(std::string_view base, std::string_view location) {
  if (split_url(location)) return std::string(location);
  auto parts = split_url(base);
  if (!parts) return std::string(location);
  if (location.starts_with("//")) return parts->scheme + ":" + std::string(location);
  const std::string origin = parts->scheme + "://" + parts->authority;
  if (location.empty()) {
    return origin + parts->path + (parts->query.empty() ? "" : "?" + parts->query);
  }
  const std::size_t end = location.find_first_of("?#");
  const std::string_view ref_path = location.substr(0, end);
  const std::string_view tail = end == std::string_view::npos ? std::string_view() : location.substr(end);
  if (ref_path.empty()) {
    // tail cannot be empty here: location is non-empty and its path part is empty, so it starts
    // with '?' or '#'.
    if (tail.front() == '#') {
      return origin + parts->path + (parts->query.empty() ? "" : "?" + parts->query) + std::string(tail);
    }
    return origin + parts->path + std::string(tail);
  }
  if (ref_path.front() == '/') return origin + remove_dot_segments(ref_path) + std::string(tail);
  const std::string directory = parts->path.substr(0, parts->path.rfind('/') + 1);
  return origin + remove_dot_segments(directory + std::string(ref_path)) + std::string(tail);
}

std::string last_path_segment(std::string_view url) {
  std::string path = split_url(url) ? url_path(url) : std::string(url.substr(0, url.find_first_of("?#")));
  while (!path.empty() && path.back() == '/')
    path.pop_back();
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Empty text is not digits, and signs are rejected, so "-1" fails.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ---- One parse's session ----------------------------------------------------------------------

bool is_redirect(int status) {
  // Only these codes are treated as redirects that step resolves a Location for; 300 and 304 are
  // not.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// follow_redirects is forced off so every hop passes through here, receives the jar's cookies and
// has its own cookies stored by keep_cookies.
net::Response Session::fetch(net::Request request) {
  request.follow_redirects = false;
  if (!jar_.empty()) {
    auto existing = std::find_if(request.headers.begin(), request.headers.end(),
                                 [](const net::Header& h) { return iequals(h.name, "Cookie"); });
    if (existing == request.headers.end()) {
      request.headers.push_back({"Cookie", cookie_header()});
    } else {
      // The caller's cookies win; the jar adds only names the caller did not give.
      std::vector<std::string> given;
      std::string_view rest = existing->value;
      while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        std::string_view item = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // A cookie name is the text before '=', trimmed of spaces, so " b=2" yields "b".
        item = item.substr(0, item.find('='));
        while (!item.empty() && item.front() == ' ')
          item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ')
          item.remove_suffix(1);
        given.emplace_back(item);
      }
      std::string merged = existing->value;
      for (const auto& [name, value] : jar_) {
        if (std::find(given.begin(), given.end(), name) != given.end()) continue;
        merged += (merged.empty() ? "" : "; ") + name + "=" + value;
      }
      existing->value = merged;
    }
  }
  net::Response response = upstream_.fetch(std::move(request));
  keep_cookies(response);
  return response;
}

// A status of 0 means no response arrived, so no Location is read; a relative Location is resolved
// against this hop's URL.
Hop Session::step(net::Request request) {
  Hop hop;
  hop.url = request.url;
  hop.response = fetch(std::move(request));
  if (hop.response.status != 0 && is_redirect(hop.response.status)) {
    const std::string_view location = hop.response.header("Location");
    if (!location.empty()) hop.location = resolve_reference(hop.url, location);
  }
  return hop;
}

// Stops when there is no Location, after max_hops redirects, or when a location repeats. The hop
// returned may itself be a redirect, and at most max_hops + 1 requests are made.
Hop Session::follow(net::Request request, int max_hops) {
  std::vector<std::string> seen{request.url};
  for (int hops = 0;; ++hops) {
    Hop hop = step(request);
    if (hop.location.empty() || hops >= max_hops) return hop;
    if (std::find(seen.begin(), seen.end(), hop.location) != seen.end()) return hop;
    seen.push_back(hop.location);
    const int status = hop.response.status;
    // A 303 always, and a 301 or 302 after a POST, continue as a GET without a body; 307 and 308
    // keep both the method and the body.
    if (status == 303 || ((status == 301 || status == 302) && request.method == net::Method::post)) {
      request.method = net::Method::get;
      request.body.clear();
    }
    request.url = hop.location;
  }
}

// Asks for the first byte only, and the sink accepts no chunk larger than one byte, so a server
// that ignores Range has its read cut short instead of being downloaded.
Hop probe(Session& session, net::Request request) {
  request.headers.push_back({"Range", "bytes=0-0"});
  request.sink = [](const std::uint8_t*, std::size_t size) { return size <= 1; };
  return session.step(std::move(request));
}

// True for a 2xx or a redirect with a Location. A read stopped by the sink still counts, because
// its status line and headers had already arrived.
bool answered(const Hop& hop) {
  const net::Response& response = hop.response;
  const bool body_refused = response.error == net::FetchError::sink_refused;
  if (!response && !body_refused) return false;
  if (response.status >= 200 && response.status < 300) return true;
  return !hop.location.empty();
}

// Joins the jar in insertion order as "name=value; name=value".
std::string Session::cookie_header() const {
  std::string out;
  for (const auto& [name, value] : jar_) {
    if (!out.empty()) out += "; ";
    out += name + "=" + value;
  }
  return out;
}

std::optional<std::string> Session::cookie(std::string_view name) const {
  for (const auto& [key, value] : jar_) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// The jar is a vector of pairs kept free of duplicate names: an existing name is updated in place,
// and a new name is appended at the end.
void Session::set_cookie(std::string name, std::string value) {
  auto it = std::find_if(jar_.begin(), jar_.end(), [&](const auto& item) { return item.first == name; });
  // An emptied or "deleted" cookie is how a site removes one.
  if (value.empty() || value == "deleted") {
    if (it != jar_.end()) jar_.erase(it);
    return;
  }
  if (it != jar_.end()) {
    it->second = std::move(value);
  } else {
    jar_.emplace_back(std::move(name), std::move(value));
  }
}

// A failed response contributes no cookies.
void Session::keep_cookies(const net::Response& response) {
  if (!response) return;
  for (auto& [name, value] : response.cookies())
    set_cookie(name, value);
}

// Copies each view into owned strings, so the result can outlive the literals passed in.
std::vector<net::Header> headers(std::initializer_list<std::pair<std::string_view, std::string_view>> list) {
  std::vector<net::Header> out;
  out.reserve(list.size());
  for (const auto& [name, value] : list)
    out.push_back({std::string(name), std::string(value)});
  return out;
}

// ---- Failures ---------------------------------------------------------------------------------

Error make_error(ErrorKind kind, std::string detail) {
  // Only risk_control errors start with a retry delay, default_retry_after_s; other kinds have
  // none.
  Error error{.kind = kind, .detail = std::move(detail)};
  if (kind == ErrorKind::risk_control) error.retry_after_s = default_retry_after_s;
  return error;
}

// Returns nullopt for a 2xx. A transport failure becomes upstream_unreachable unless the fetcher
// reports too_large or bad_request, and an HTTP status is mapped by kind_of_status.
std::optional<Error> exchange_error(const net::Response& response, std::string_view what) {
  const std::string prefix = std::string(what) + ": ";
  if (!response) {
    std::string detail = prefix + std::string(net::describe(response.error));
    if (!response.error_detail.empty()) detail += " (" + response.error_detail + ")";
    switch (response.error) {
      case net::FetchError::too_large:
        // A page past the bound is not the page the extractor knows.
        return make_error(ErrorKind::upstream_changed, detail);
      case net::FetchError::bad_request:
        return make_error(ErrorKind::internal, detail);
      default:
        return make_error(ErrorKind::upstream_unreachable, detail);
    }
  }
  const int status = response.status;
  if (status >= 200 && status < 300) return std::nullopt;
  Error error = make_error(kind_of_status(status), prefix + "HTTP " + std::to_string(status));
  if (error.kind == ErrorKind::risk_control) {
    // Only a positive whole number of seconds replaces the default: "120" gives 120, while a date
    // form, "0" or "12s" keep default_retry_after_s.
    const std::string_view after = response.header("Retry-After");
    int seconds = 0;
    if (auto [end, ec] = std::from_chars(after.data(), after.data() + after.size(), seconds);
        ec == std::errc() && end == after.data() + after.size() && seconds > 0) {
      error.retry_after_s = seconds;
    }
  }
  return error;
}

// Precedence: any work_unavailable, then any risk_control (its retry delay is taken from the first
// one), then upstream_unreachable if every route failed that way, then internal if no route
// reported upstream_changed, and upstream_changed otherwise. Example: A unreachable and B internal
// gives internal. The detail reads "A: ...; B: ...".
Error combine_failures(std::span<const std::pair<std::string_view, Error>> failures) {
  if (failures.empty()) return make_error(ErrorKind::internal, "no route to try");
  std::string detail;
  for (const auto& [name, error] : failures) {
    if (!detail.empty()) detail += "; ";
    detail += std::string(name) + ": " + error.detail;
  }
  auto any = [&](ErrorKind kind) -> const Error* {
    for (const auto& item : failures) {
      if (item.second.kind == kind) return &item.second;
    }
    return nullptr;
  };
  if (any(ErrorKind::work_unavailable)) return make_error(ErrorKind::work_unavailable, detail);
  if (const Error* risk = any(ErrorKind::risk_control)) {
    Error error = make_error(ErrorKind::risk_control, detail);
    error.retry_after_s = risk->retry_after_s;
    return error;
  }
  const bool all_network = std::all_of(failures.begin(), failures.end(), [](const auto& item) {
    return item.second.kind == ErrorKind::upstream_unreachable;
  });
  if (all_network) return make_error(ErrorKind::upstream_unreachable, detail);
  if (any(ErrorKind::internal) && !any(ErrorKind::upstream_changed)) {
    return make_error(ErrorKind::internal, detail);
  }
  return make_error(ErrorKind::upstream_changed, detail);
}

namespace {

// The first Work ends the run. An unsupported_link error is returned at once, without trying later
// routes or combining failures.
Outcome run_in_order(std::span<const Route* const> routes) {
  std::vector<std::pair<std::string_view, Error>> failures;
  for (const Route* route : routes) {
    Outcome outcome = route->run();
    if (auto* work = std::get_if<Work>(&outcome)) {
      // A route may name the variant that answered ("H1" + "/" + "reflow").
      work->route =
          work->route.empty() ? std::string(route->name) : std::string(route->name) + "/" + work->route;
      return outcome;
    }
    Error& error = std::get<Error>(outcome);
    if (error.kind == ErrorKind::unsupported_link) return outcome;
    failures.emplace_back(route->name, std::move(error));
  }
  return combine_failures(failures);
}

}  // namespace

// Runs the routes in the order given.
Outcome run_routes(std::span<const Route> routes) {
  std::vector<const Route*> order;
  for (const Route& route : routes)
    order.push_back(&route);
  return run_in_order(order);
}

// On every explore_every_-th call, counting from the first, the order given is kept so every route
// gets tried; otherwise the route that last answered moves to the front and the rest keep their
// order. Example: A, B, C with last C becomes C, A, B.
std::vector<const Route*> RouteMemory::order(std::span<const Route> routes) {
  std::vector<const Route*> order;
  for (const Route& route : routes)
    order.push_back(&route);
  std::lock_guard lock(mutex_);
  const bool explore = calls_++ % explore_every_ == 0;
  if (explore || last_.empty()) return order;
  const auto found =
      std::find_if(order.begin(), order.end(), [&](const Route* r) { return r->name == last_; });
  if (found != order.end()) std::rotate(order.begin(), found, found + 1);
  return order;
}

// Called from run_routes after a success; the mutex keeps last_ consistent across resolution
// threads.
void RouteMemory::answered(std::string_view name) {
  std::lock_guard lock(mutex_);
  last_ = std::string(name);
}

std::string RouteMemory::last() const {
  std::lock_guard lock(mutex_);
  return last_;
}

// Only the route's own name is remembered, so "H1/reflow" records "H1".
Outcome run_routes(std::span<const Route> routes, RouteMemory& memory) {
  Outcome outcome = run_in_order(memory.order(routes));
  if (const auto* work = std::get_if<Work>(&outcome)) {
    // The route's own name, without the variant it may have added.
    memory.answered(std::string_view(work->route).substr(0, work->route.find('/')));
  }
  return outcome;
}

// ---- JSON -------------------------------------------------------------------------------------

std::optional<Json> parse_json(std::string_view text) {
  // Parses without exceptions; invalid text or trailing garbage gives a discarded value, which
  // becomes nullopt.
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<Json> parse_json_prefix(std::string_view text) {
  // A stream read takes one value and leaves the rest unread, which is what a script
  // assignment followed by more statements needs.
  std::istringstream stream{std::string(text)};
  Json value;
  try {
    // Example: "{\"a\":1}; window.x = 2;" yields the object, leaving the rest unread; a malformed
    // value throws and gives nullopt.
    stream >> value;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  return value;
}

// The path is dot-separated, and an empty path returns the root. Inside an array a segment must be
// a decimal index or "-1" for the last element, so "items.0.id" and "items.-1" work; an
// out-of-range index, "+1" or an index that overflows long long gives nullptr. Keys that contain
// '.' cannot be reached.
const Json* json_at(const Json& root, std::string_view path) {
  const Json* node = &root;
  while (!path.empty()) {
    const std::size_t dot = path.find('.');
    const std::string_view segment = path.substr(0, dot);
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    if (node->is_array()) {
      long long index = 0;
      if (segment == "-1") {
        if (node->empty()) return nullptr;
        index = static_cast<long long>(node->size()) - 1;
      } else if (!all_digits(segment) ||
                 std::from_chars(segment.data(), segment.data() + segment.size(), index).ec != std::errc()) {
        return nullptr;
      }
      if (index < 0 || static_cast<std::size_t>(index) >= node->size()) return nullptr;
      node = &(*node)[static_cast<std::size_t>(index)];
    } else if (node->is_object()) {
      node = find_key(*node, segment);
      if (!node) return nullptr;
    } else {
      return nullptr;
    }
  }
  return node;
}

// Numbers come back as text (a float through dump); booleans, null, objects, arrays and missing
// paths all give an empty string.
std::string json_string(const Json& root, std::string_view path) {
  const Json* node = json_at(root, path);
  if (!node) return {};
  if (node->is_string()) return node->get<std::string>();
  if (node->is_number_integer()) return std::to_string(node->get<long long>());
  if (node->is_number_unsigned()) return std::to_string(node->get<unsigned long long>());
  if (node->is_number_float()) return node->dump();
  return {};
}

// Accepts an integer, or a string that is entirely a decimal integer such as "42" or "-5"; floats
// and strings like "42px" give nullopt.
std::optional<long long> json_int(const Json& root, std::string_view path) {
  const Json* node = json_at(root, path);
  if (!node) return std::nullopt;
  if (node->is_number_integer()) return node->get<long long>();
  if (node->is_string()) {
    const std::string text = node->get<std::string>();
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size()) return value;
  }
  return std::nullopt;
}

const Json* json_array(const Json& root, std::string_view path) {
  const Json* node = json_at(root, path);
  return node && node->is_array() ? node : nullptr;
}

// Exact, case-sensitive key lookup; nullptr when the value is not an object.
const Json* find_key(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

// ---- HTML -------------------------------------------------------------------------------------

namespace {

// A value of nullopt tests only whether the attribute is present.
struct AttributeTest {
  std::string name;
  std::optional<std::string> value;
};

// An empty tag or id and empty lists impose no condition, so a compound reading just ".x" tests
// only the class.
struct Compound {
  std::string tag{};
  std::string id{};
  std::vector<std::string> classes{};
  std::vector<AttributeTest> attributes{};
};

bool name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':';
}

// Reads "tag#id.class[attr=value]" compounds separated by spaces; nullopt on anything else.
std::optional<std::vector<Compound>> read_selector(std::string_view selector) {
  // Supports only the descendant combinator (spaces). Tags and attribute names are lowercased, ids
  // and classes compared as written, and quoted values may hold spaces or ']'. Example:
  // `div.player[data-id="7"] video` gives two compounds; "*", ">" or "+" make the whole selector
  // nullopt.
  std::vector<Compound> compounds;
  std::size_t i = 0;
  auto read_name = [&]() {
    const std::size_t start = i;
    while (i < selector.size() && name_char(selector[i]))
      ++i;
    return std::string(selector.substr(start, i - start));
  };
  while (i < selector.size()) {
    if (selector[i] == ' ') {
      ++i;
      continue;
    }
    Compound compound;
    compound.tag = to_lower(read_name());
    // After the tag, each character must open an id, class or attribute test; any other character
    // rejects the selector.
    while (i < selector.size() && selector[i] != ' ') {
      const char kind = selector[i++];
      if (kind == '#') {
        compound.id = read_name();
        if (compound.id.empty()) return std::nullopt;
      } else if (kind == '.') {
        compound.classes.push_back(read_name());
        if (compound.classes.back().empty()) return std::nullopt;
      } else if (kind == '[') {
        AttributeTest test{.name = to_lower(read_name()), .value = std::nullopt};
        if (test.name.empty() || i >= selector.size()) return std::nullopt;
        if (selector[i] == '=') {
          ++i;
          std::string value;
          if (i < selector.size() && (selector[i] == '"' || selector[i] == '\'')) {
            const char quote = selector[i++];
            const std::size_t end = selector.find(quote, i);
            if (end == std::string_view::npos) return std::nullopt;
            value = std::string(selector.substr(i, end - i));
            i = end + 1;
          } else {
            const std::size_t end = selector.find(']', i);
            if (end == std::string_view::npos) return std::nullopt;
            value = std::string(selector.substr(i, end - i));
            i = end;
          }
          test.value = std::move(value);
        }
        if (i >= selector.size() || selector[i] != ']') return std::nullopt;
        ++i;
        compound.attributes.push_back(std::move(test));
      } else {
        return std::nullopt;
      }
    }
    compounds.push_back(std::move(compound));
  }
  if (compounds.empty()) return std::nullopt;
  return compounds;
}

// Callers pass the attribute name already lowercased; nullptr for non-elements or when the
// attribute is absent.
const char* attribute_of(const GumboNode* node, std::string_view name) {
  if (node->type != GUMBO_NODE_ELEMENT) return nullptr;
  const GumboAttribute* attribute =
      gumbo_get_attribute(&node->v.element.attributes, std::string(name).c_str());
  return attribute ? attribute->value : nullptr;
}

// For tags gumbo does not know, the name is cut from the original tag text and lowercased, so
// custom elements like "my-player" still match by name.
std::string tag_name_of(const GumboNode* node) {
  if (node->v.element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(node->v.element.tag);
  GumboStringPiece original = node->v.element.original_tag;
  gumbo_tag_from_original_text(&original);
  return to_lower(std::string_view(original.data, original.length));
}

// Matches whole whitespace-separated tokens only, so the class list "a-b" does not contain "a".
bool has_class(const char* list, std::string_view wanted) {
  std::string_view classes = list;
  while (!classes.empty()) {
    const std::size_t start = classes.find_first_not_of(" \t\n\r\f");
    if (start == std::string_view::npos) break;
    classes = classes.substr(start);
    const std::size_t end = classes.find_first_of(" \t\n\r\f");
    if (classes.substr(0, end) == wanted) return true;
    if (end == std::string_view::npos) break;
    classes = classes.substr(end);
  }
  return false;
}

// Every part of the compound must hold; non-element nodes never match.
bool matches(const GumboNode* node, const Compound& compound) {
  if (node->type != GUMBO_NODE_ELEMENT) return false;
  if (!compound.tag.empty() && tag_name_of(node) != compound.tag) return false;
  if (!compound.id.empty()) {
    const char* id = attribute_of(node, "id");
    if (!id || compound.id != id) return false;
  }
  for (const std::string& wanted : compound.classes) {
    const char* classes = attribute_of(node, "class");
    if (!classes || !has_class(classes, wanted)) return false;
  }
  for (const AttributeTest& test : compound.attributes) {
    const char* value = attribute_of(node, test.name);
    if (!value || (test.value && *test.value != value)) return false;
  }
  return true;
}

// Whether `node` matches the last compound and its ancestors match the others in order.
bool matches_selector(const GumboNode* node, const std::vector<Compound>& compounds) {
  // Ancestors are matched greedily from the nearest upward. Example: for "div.a span", a span
  // matches if any ancestor is a div with class a.
  if (!matches(node, compounds.back())) return false;
  std::size_t next = compounds.size() - 1;
  for (const GumboNode* up = node->parent; up && next > 0; up = up->parent) {
    if (matches(up, compounds[next - 1])) --next;
  }
  return next == 0;
}

// Pre-order, depth-first in document order, because children are pushed in reverse; when visit
// returns false the whole walk stops. Text nodes are visited as well.
template <typename Visit>
void walk(const GumboNode* node, Visit&& visit) {
  // An explicit stack: a hostile page could nest deep enough to exhaust the thread's stack.
  std::vector<const GumboNode*> stack{node};
  while (!stack.empty()) {
    const GumboNode* current = stack.back();
    stack.pop_back();
    if (!visit(current)) return;
    const GumboVector* children = nullptr;
    if (current->type == GUMBO_NODE_ELEMENT || current->type == GUMBO_NODE_TEMPLATE) {
      children = &current->v.element.children;
    } else if (current->type == GUMBO_NODE_DOCUMENT) {
      children = &current->v.document.children;
    }
    if (!children) continue;
    for (unsigned i = children->length; i > 0; --i) {
      stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
    }
  }
}

// Concatenates descendant text, collapses each whitespace run to one space and drops leading and
// trailing whitespace: "  a \n b  " becomes "a b".
std::string collect_text(const GumboNode* node) {
  std::string raw;
  walk(node, [&](const GumboNode* current) {
    if (current->type == GUMBO_NODE_TEXT || current->type == GUMBO_NODE_CDATA ||
        current->type == GUMBO_NODE_WHITESPACE) {
      raw += current->v.text.text;
    }
    return true;
  });
  std::string out;
  bool space = false;
  for (char c : raw) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      space = !out.empty();
    } else {
      if (space) out += ' ';
      space = false;
      out += c;
    }
  }
  return out;
}

// Assumes at <= text.size(); compares ignoring case.
bool starts_with_word(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  return iequals(text.substr(at, word.size()), word);
}

// An upper bound on how deep the document's elements nest, from its tags alone: gumbo's time
// grows faster than the square of the depth (20,000 nested elements take seconds), so a hostile
// page must be refused before it reaches the parser. Void elements, "/>" and raw-text elements
// are skipped; elements the parser closes by implication (p, li) count as open, so this errs
// high, which real pages (a few dozen levels) never come near.
std::size_t nesting_bound(std::string_view html) {
  static constexpr std::string_view void_elements[] = {"area",  "base",   "br",    "col",  "embed",
                                                       "hr",    "img",    "input", "link", "meta",
                                                       "param", "source", "track", "wbr"};
  std::size_t depth = 0;
  std::size_t deepest = 0;
  std::size_t i = 0;
  // Stops at a '<' with no later '>', since what remains cannot hold a complete tag.
  while ((i = html.find('<', i)) != std::string_view::npos) {
    const std::size_t close = html.find('>', i);
    if (close == std::string_view::npos) break;
    // An unterminated comment ends the scan.
    if (starts_with_word(html, i, "<!--")) {
      const std::size_t end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    // A closing tag lowers depth but never below zero, so stray end tags cannot wrap the counter.
    if (i + 1 < html.size() && html[i + 1] == '/') {
      if (depth > 0) --depth;
    } else if (i + 1 < html.size() && std::isalpha(static_cast<unsigned char>(html[i + 1]))) {
      std::size_t name_end = i + 1;
      while (name_end < html.size() && name_char(html[name_end]))
        ++name_end;
      const std::string name = to_lower(html.substr(i + 1, name_end - i - 1));
      const bool is_void =
          std::find(std::begin(void_elements), std::end(void_elements), name) != std::end(void_elements);
      // Skips to the element's own end tag, matched ignoring case, so tags inside scripts or
      // styles are not counted.
      if (name == "script" || name == "style" || name == "textarea" || name == "title") {
        // Raw text: no tags inside until the element's own end tag.
        const std::string end_tag = "</" + name;
        std::size_t end = close + 1;
        while ((end = html.find("</", end)) != std::string_view::npos &&
               !starts_with_word(html, end, end_tag)) {
          end += 2;
        }
        i = end == std::string_view::npos ? html.size() : end + end_tag.size();
        continue;
      }
      // Example: "<div><p><br><span/></p></div>" counts div as 1 and p as 2, skips the void br and
      // the self-closed span, and returns 2.
      if (!is_void && html[close - 1] != '/') deepest = std::max(deepest, ++depth);
    }
    i = close + 1;
  }
  return deepest;
}

}  // namespace

// source is kept beside output because gumbo's original-text pieces, which tag_name_of reads,
// point into the buffer that was parsed.
struct Html::Document {
  std::string source;
  GumboOutput* output = nullptr;
  ~Document() {
    if (output) gumbo_destroy_output(&kGumboDefaultOptions, output);
  }

  template <typename Visit>
  void each(std::string_view selector, Visit&& visit) const {
    if (!output) return;
    auto compounds = read_selector(selector);
    if (!compounds) return;
    walk(output->document, [&](const GumboNode* node) {
      if (matches_selector(node, *compounds)) return visit(node);
      return true;
    });
  }
};

// A document past the nesting bound is never parsed: output stays null, parsed() is false and
// every query finds nothing.
Html::Html(std::string_view document) : document_(std::make_unique<Document>()) {
  if (nesting_bound(document) > max_html_depth) return;
  document_->source = std::string(document);
  document_->output =
      gumbo_parse_with_options(&kGumboDefaultOptions, document_->source.data(), document_->source.size());
}

Html::~Html() = default;

// Also checks document_, which is null in an Html that has been moved from.
bool Html::parsed() const {
  return document_ && document_->output;
}
Html::Html(Html&&) noexcept = default;
Html& Html::operator=(Html&&) noexcept = default;

// The first matching element in document order that has the attribute wins; matches without it are
// passed over.
std::optional<std::string> Html::attribute(std::string_view selector, std::string_view name) const {
  std::optional<std::string> found;
  document_->each(selector, [&](const GumboNode* node) {
    if (const char* value = attribute_of(node, to_lower(name))) {
      found = value;
      return false;
    }
    return true;
  });
  return found;
}

std::vector<std::string> Html::attributes(std::string_view selector, std::string_view name) const {
  std::vector<std::string> found;
  document_->each(selector, [&](const GumboNode* node) {
    if (const char* value = attribute_of(node, to_lower(name))) found.emplace_back(value);
    return true;
  });
  return found;
}

// Returns the first match's text even when empty; nullopt only when no element matches.
std::optional<std::string> Html::text(std::string_view selector) const {
  std::optional<std::string> found;
  document_->each(selector, [&](const GumboNode* node) {
    found = collect_text(node);
    return false;
  });
  return found;
}

// One string per script element, built from its direct text children only, so an external script
// gives an empty string.
std::vector<std::string> Html::scripts() const {
  std::vector<std::string> found;
  document_->each("script", [&](const GumboNode* node) {
    std::string text;
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(children.data[i]);
      if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE ||
          child->type == GUMBO_NODE_CDATA) {
        text += child->v.text.text;
      }
    }
    found.push_back(std::move(text));
    return true;
  });
  return found;
}

std::optional<Json> Html::script_json(std::string_view marker) const {
  for (const std::string& script : scripts()) {
    const std::size_t at = script.find(marker);
    if (at == std::string::npos) continue;
    std::string_view rest = std::string_view(script).substr(at + marker.size());
    const std::size_t value = rest.find_first_not_of(" \t\r\n");
    if (value == std::string_view::npos || rest[value] != '=') return std::nullopt;
    return parse_json_prefix(rest.substr(value + 1));
  }
  return std::nullopt;
}

}  // namespace service::sites
