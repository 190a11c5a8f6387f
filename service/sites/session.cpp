/*
 * Carries one parse's cookies across requests sent through an Upstream, and walks redirects one
 * exchange at a time. fetch turns off automatic redirects, merges the jar into the Cookie header
 * and stores the cookies a reply sets. step reads a 3xx Location and resolves it. follow_while
 * loops over step, rewriting the request on each hop. probe and answered test an address with a
 * one-byte request.
 */
#include "service/sites/session.h"

#include <algorithm>

#include "service/sites/url.h"

namespace service::sites {

// ---- One parse's session ----------------------------------------------------------------------

bool is_redirect(int status) {
  // Only these five codes yield a Location; 300 and 304 are not counted.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

net::Response Session::fetch(net::Request request) {
  // Turned off on every request so that each 3xx reply reaches keep_cookies and its Location
  // reaches step.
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
      // Splits the caller's header on ';' and keeps each name, trimmed of spaces: "a=1; b" yields
      // a and b.
      while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        std::string_view item = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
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
        // With a jar of a=9 and c=3, the header "a=1; b" becomes "a=1; b; c=3".
        merged += (merged.empty() ? "" : "; ") + name + "=" + value;
      }
      existing->value = merged;
    }
  }
  net::Response response = upstream_.fetch(std::move(request));
  keep_cookies(response);
  return response;
}

Hop Session::step(net::Request request) {
  Hop hop;
  hop.url = request.url;
  hop.response = fetch(std::move(request));
  if (hop.response.status != 0 && is_redirect(hop.response.status)) {
    const std::string_view location = hop.response.header("Location");
    // Resolved against the URL asked for, so a relative Location becomes absolute.
    if (!location.empty()) hop.location = resolve_reference(hop.url, location);
  }
  return hop;
}

Hop Session::follow(net::Request request, int max_hops) {
  return follow_while(
      std::move(request), [](std::string_view) { return true; }, max_hops);
}

Hop Session::follow_while(net::Request request, const std::function<bool(std::string_view)>& onward,
                          int max_hops) {
  // The starting URL counts as seen, so a redirect back to it ends the walk.
  std::vector<std::string> seen{request.url};
  for (int hops = 0;; ++hops) {
    Hop hop = step(request);
    // hops counts the redirects already taken: with max_hops 10 the walk makes at most 11
    // exchanges and returns the 11th even when it is a 3xx.
    if (hop.location.empty() || hops >= max_hops || !onward(hop.location)) return hop;
    if (std::find(seen.begin(), seen.end(), hop.location) != seen.end()) return hop;
    seen.push_back(hop.location);
    const int status = hop.response.status;
    // 307 and 308, and 301/302 after anything but POST, keep the method and the body.
    if (status == 303 || ((status == 301 || status == 302) && request.method == net::Method::post)) {
      request.method = net::Method::get;
      request.body.clear();
    }
    request.url = hop.location;
  }
}

Hop probe(Session& session, net::Request request) {
  request.headers.push_back({"Range", "bytes=0-0"});
  // The sink turns down any chunk of more than one byte, so a host that ignores the Range ends
  // with sink_refused, which answered does not count as a failure.
  request.sink = [](const std::uint8_t*, std::size_t size) { return size <= 1; };
  return session.step(std::move(request));
}

bool answered(const Hop& hop) {
  const net::Response& response = hop.response;
  const bool body_refused = response.error == net::FetchError::sink_refused;
  // A sink refusal goes on to be judged by its status, like a completed exchange.
  if (!response && !body_refused) return false;
  if (response.status >= 200 && response.status < 300) return true;
  // A non-2xx counts only when it is a redirect whose Location was read; a 3xx without one gives
  // false.
  return !hop.location.empty();
}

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

void Session::set_cookie(std::string name, std::string value) {
  auto it = std::find_if(jar_.begin(), jar_.end(), [&](const auto& item) { return item.first == name; });
  // An emptied or "deleted" cookie is how a site removes one.
  if (value.empty() || value == "deleted") {
    if (it != jar_.end()) jar_.erase(it);
    return;
  }
  if (it != jar_.end()) {
    // Replacing in place keeps the cookie at its first-set position in cookie_header.
    it->second = std::move(value);
  } else {
    jar_.emplace_back(std::move(name), std::move(value));
  }
}

void Session::keep_cookies(const net::Response& response) {
  // A failed exchange leaves the jar as it was.
  if (!response) return;
  for (auto& [name, value] : response.cookies())
    set_cookie(name, value);
}

std::vector<net::Header> headers(std::initializer_list<std::pair<std::string_view, std::string_view>> list) {
  std::vector<net::Header> out;
  out.reserve(list.size());
  for (const auto& [name, value] : list)
    out.push_back({std::string(name), std::string(value)});
  return out;
}

}  // namespace service::sites
