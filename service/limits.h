#pragma once
// What the service checks of a request from the internet before doing work for it: the client's
// share of requests (a token bucket per address), the Host it was asked under, and the domain
// a site's hosts are paced by. Values in, values out; nothing throws.

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace service {

// ---- Requests per client ------------------------------------------------------------------------

// The key a client's requests are counted under: an IPv6 address by its /64 ("2001:db8:1:2::/64";
// one subscriber holds the whole prefix), an IPv4-mapped one as its IPv4 address, an IPv4 address
// as itself; text that is no address stays as written.
std::string client_key(std::string_view address);

// A token bucket per key: `per_minute` tokens a minute, at most `burst` kept. Kept as the time
// the bucket is full again (a bucket that is full weighs nothing and is forgotten first), for at
// most `max_keys` keys: past that the least recently touched goes, so a flood of addresses costs
// each of them a fresh burst, not memory. Thread-safe.
class TokenBuckets {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t default_max_keys = 65536;
  // per_minute 0: no limit.
  explicit TokenBuckets(unsigned per_minute = 30, unsigned burst = 10,
                        std::size_t max_keys = default_max_keys);
  // nullopt: a token was taken. Else the whole seconds (at least 1) until one is there, for
  // Retry-After; a refused request takes nothing.
  std::optional<std::chrono::seconds> take(std::string_view key, Clock::time_point now);
  std::size_t size() const;  // keys remembered

 private:
  struct Bucket {
    std::string key;
    Clock::time_point full;  // when the bucket holds `burst` tokens again
  };
  void forget_full(Clock::time_point now);
  unsigned per_minute_;
  Clock::duration interval_;   // one token
  Clock::duration tolerance_;  // burst - 1 tokens
  std::size_t max_keys_;
  mutable std::mutex mutex_;
  std::list<Bucket> buckets_;                                                // front: most recently touched
  std::unordered_map<std::string_view, std::list<Bucket>::iterator> index_;  // views into buckets_
};

// ---- Hosts ---------------------------------------------------------------------------------------

// The part of a host name a site's hosts share, for pacing them together: lower-case, trailing
// dot dropped, the last two labels, or three under a known two-level public suffix (co.uk,
// com.cn, …). An IP literal stays whole. "abc123.douyin.com" and "v.douyin.com" give "douyin.com".
std::string registrable_domain(std::string_view host);

// An address the service is reached at from outside, as given to --public-url.
struct PublicUrl {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower-case, no trailing dot; an IPv6 literal without brackets
  int port = 0;        // as written, else the scheme's
  bool default_port() const { return port == (scheme == "https" ? 443 : 80); }
  // "https://v.example.org", "http://[::1]:8080": the port only when not the scheme's.
  std::string base() const;
};

// http or https, a host, an optional port, nothing after but "/"; no user, query or fragment.
// Else the reason, in English, for the command line's message.
std::variant<PublicUrl, std::string> parse_public_url(std::string_view text);

struct HostRules {
  std::vector<PublicUrl> public_urls{};
  // The address listened on: its literal is a name of the service; a wildcard ("0.0.0.0", "::")
  // makes every IP literal one, and "localhost" too, as a loopback address does. Empty: none.
  std::string listen_address{};
  // Further names, any port; ".example" stands for every name under example (the window
  // program's own service names, reached through its connect-to entries).
  std::vector<std::string> names{};
};

// The names the service answers to in Host, against DNS rebinding and strangers' domains
// pointed at it. A public URL's name counts with its port only (no port in Host: the scheme's
// default); the listen address and the further names with any port, as a port may be mapped
// on the way.
class HostNames {
 public:
  HostNames() = default;  // no rules: every Host passes, as before there were any
  explicit HostNames(HostRules rules);
  // Letter case, a trailing dot, brackets and an explicit port are read as HTTP means them; an
  // empty or malformed Host fails whenever there are rules.
  bool allows(std::string_view host_header) const;
  bool checks() const { return checks_; }
  // The first public URL's base, for the addresses the replies name.
  std::optional<std::string> public_base() const;

 private:
  HostRules rules_{};
  bool checks_ = false;
  bool any_literal_ = false;
  bool localhost_ = false;
};

}  // namespace service
