#pragma once
// One parse's outbound side: the cookie jar, redirects read or followed by hand, probes.

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/fetch.h"
#include "service/extractor.h"

namespace service::sites {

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
  // The same, going on only while `onward` holds for the Location a reply names (a share link's
  // own hosts): the last exchange's Location, when it has one, is the address `onward` refused,
  // or the one past the cap or the loop.
  Hop follow_while(net::Request request, const std::function<bool(std::string_view)>& onward,
                   int max_hops = 10);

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

}  // namespace service::sites
