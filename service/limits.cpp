/*
 * Checks requests against per-client token buckets and against the Host names the service answers
 * to, and finds the domain a site's hosts are paced under. TokenBuckets keeps a bucket per key in
 * a list ordered by last use, indexed by a map of views into the list's keys, all under one mutex.
 * HostNames normalizes its rules once when built. allows then reads each Host through
 * read_authority and tries the public URLs, the listen address and the further names in turn.
 * parse_public_url reads its host with the same read_authority.
 */
#include "service/limits.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace service {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// inet_pton over the whole text: it would stop at a zero byte and take what came before.
bool pton(int family, const std::string& text, void* address) {
  return text.find('\0') == std::string::npos && inet_pton(family, text.c_str(), address) == 1;
}

bool is_ipv4(const std::string& text) {
  in_addr address{};
  return pton(AF_INET, text, &address);
}

bool is_ipv6(const std::string& text) {
  in6_addr address{};
  return pton(AF_INET6, text, &address);
}

// One spelling per IPv6 address ("0:0::1" and "::1" are one), for comparing them as text.
std::string canonical_ipv6(const std::string& text) {
  in6_addr address{};
  char out[INET6_ADDRSTRLEN] = {};
  if (!pton(AF_INET6, text, &address)) return text;
  // One spelling per address: "0:0::1" and "::0001" both come out as "::1".
  return inet_ntop(AF_INET6, &address, out, sizeof out);
}

// Letters, digits, "-", "_" and dots between non-empty labels: what a Host or a URL may name.
bool is_host_name(std::string_view name) {
  if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

// 1..65535 written in digits alone; nullopt otherwise.
std::optional<int> read_port(std::string_view text) {
  // Five characters at most keep from_chars within int. "00080" reads as 80, while "+80", "0" and
  // "65536" fail.
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
    return std::nullopt;
  return port;
}

struct Authority {
  std::string host;  // lower-case, no trailing dot, IPv6 without brackets
  bool ipv6 = false;
  std::optional<int> port;
};

// host, host:port, [v6], [v6]:port; an empty port ("host:") counts as none, as HTTP reads it.
std::optional<Authority> read_authority(std::string_view text) {
  Authority out;
  std::string_view port;
  bool has_port = false;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = lower(text.substr(1, close - 1));
    if (!is_ipv6(out.host)) return std::nullopt;
    // Stored canonical, so "[0:0::1]" matches a listen address or public URL written "::1".
    out.host = canonical_ipv6(out.host);
    out.ipv6 = true;
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
      has_port = true;
    }
  } else {
    // The first colon splits off the port, so an unbracketed "::1" leaves an empty name and fails.
    const std::size_t colon = text.find(':');
    std::string_view name = text.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = text.substr(colon + 1);
      has_port = true;
    }
    // Only one trailing dot is dropped; "a.." still ends in a dot and fails the name check.
    if (name.ends_with('.')) name.remove_suffix(1);
    if (!is_host_name(name)) return std::nullopt;
    out.host = lower(name);
  }
  if (has_port && !port.empty()) {
    out.port = read_port(port);
    if (!out.port) return std::nullopt;
  }
  return out;
}

bool is_ip_literal(const std::string& host) {
  return is_ipv4(host) || is_ipv6(host);
}

bool is_wildcard(const std::string& address) {
  in6_addr v6{};
  if (pton(AF_INET6, address, &v6)) return IN6_IS_ADDR_UNSPECIFIED(&v6);
  in_addr v4{};
  return pton(AF_INET, address, &v4) && v4.s_addr == htonl(INADDR_ANY);
}

bool is_loopback(const std::string& address) {
  in6_addr v6{};
  if (pton(AF_INET6, address, &v6)) return IN6_IS_ADDR_LOOPBACK(&v6);
  in_addr v4{};
  return pton(AF_INET, address, &v4) && (ntohl(v4.s_addr) >> 24) == 127;
}

// Two-level suffixes under which a registrant's name is the third label from the right.
constexpr std::array<std::string_view, 28> kTwoLevelSuffixes = {
    "com.cn", "net.cn", "org.cn", "gov.cn", "edu.cn", "ac.cn",  "com.hk", "net.hk", "org.hk", "edu.hk",
    "com.tw", "net.tw", "org.tw", "edu.tw", "co.uk",  "org.uk", "ac.uk",  "co.jp",  "ne.jp",  "or.jp",
    "ac.jp",  "co.kr",  "com.au", "net.au", "org.au", "com.sg", "com.br", "co.nz"};

}  // namespace

// ---- Requests per client ------------------------------------------------------------------------

std::string client_key(std::string_view address) {
  std::string text(address);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (const std::size_t zone = text.find('%'); zone != std::string::npos) text.resize(zone);
  char out[INET6_ADDRSTRLEN] = {};
  in6_addr v6{};
  if (pton(AF_INET6, text, &v6)) {
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      in_addr v4{};
      std::memcpy(&v4, &v6.s6_addr[12], 4);
      return inet_ntop(AF_INET, &v4, out, sizeof out);
    }
    // Zeroing the low 8 bytes keeps the /64: "2001:db8:1:2:a:b:c:d" gives "2001:db8:1:2::/64".
    std::fill(std::begin(v6.s6_addr) + 8, std::end(v6.s6_addr), std::uint8_t{0});
    return std::string(inet_ntop(AF_INET6, &v6, out, sizeof out)) + "/64";
  }
  in_addr v4{};
  if (pton(AF_INET, text, &v4)) return inet_ntop(AF_INET, &v4, out, sizeof out);
  return std::string(address);
}

// For 30 a minute and burst 10, interval_ is 2 s and tolerance_ 18 s. Burst 0 counts as 1, and
// max_keys of at least 1 leaves room for the bucket being taken from.
TokenBuckets::TokenBuckets(unsigned per_minute, unsigned burst, std::size_t max_keys)
    : per_minute_(per_minute),
      interval_(per_minute == 0
                    ? Clock::duration::zero()
                    : std::chrono::duration_cast<Clock::duration>(std::chrono::minutes(1)) / per_minute),
      tolerance_(interval_ * (std::max(burst, 1u) - 1)),
      max_keys_(std::max<std::size_t>(max_keys, 1)) {}

// A bucket that is full again is the same as none; the least recently touched are looked at. The
// front, the one being taken from, stays.
void TokenBuckets::forget_full(Clock::time_point now) {
  // Two removals at most bound the work per request. Only the back is examined, so a full bucket
  // further in waits until it is least recently used.
  for (int i = 0; i < 2 && buckets_.size() > 1 && buckets_.back().full <= now; ++i) {
    index_.erase(buckets_.back().key);
    buckets_.pop_back();
  }
}

std::optional<std::chrono::seconds> TokenBuckets::take(std::string_view key, Clock::time_point now) {
  if (per_minute_ == 0) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto found = index_.find(key);
  if (found == index_.end()) {
    forget_full(now);
    // The index entry is erased before the bucket, whose string its key views.
    if (buckets_.size() >= max_keys_) {
      index_.erase(buckets_.back().key);
      buckets_.pop_back();
    }
    buckets_.push_front(Bucket{std::string(key), now});
    // The index key views the string inside the list node. List nodes never move, and splice below
    // keeps the iterator valid, so the entry lasts until the bucket is erased.
    found = index_.emplace(buckets_.front().key, buckets_.begin()).first;
  } else {
    buckets_.splice(buckets_.begin(), buckets_, found->second);
    forget_full(now);
  }
  Bucket& bucket = *found->second;
  // The bucket holds burst tokens at `full`, one fewer for each interval before it.
  const Clock::time_point full = std::max(bucket.full, now);
  const Clock::duration owed = full - now;
  // A new bucket has full = now and each take adds 2 s. The tenth quick take sees 18 s owed and
  // passes, making it 20 s; the eleventh sees 20 s and must wait 2 s.
  if (owed > tolerance_) {
    const Clock::duration wait = owed - tolerance_;
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait);
    // Rounded up and at least 1 s, so a wait of 0.3 s reads as 1.
    return std::max(seconds, std::chrono::seconds(1));
  }
  bucket.full = full + interval_;
  return std::nullopt;
}

std::size_t TokenBuckets::size() const {
  std::lock_guard lock(mutex_);
  return buckets_.size();
}

// ---- Hosts ---------------------------------------------------------------------------------------

std::string registrable_domain(std::string_view host) {
  std::string name = lower(host);
  while (name.ends_with('.'))
    name.pop_back();
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') return name;
  if (is_ip_literal(name)) return name;
  // The start of the label ending just before end: one past the previous dot, or 0 when there is
  // none.
  const auto label_start = [&name](std::size_t end) -> std::size_t {
    const std::size_t dot = end == 0 ? std::string::npos : name.rfind('.', end - 1);
    return dot == std::string::npos ? 0 : dot + 1;
  };
  const std::size_t last = label_start(name.size());
  // One label, or two at the next check, is returned whole: "localhost", "example.com".
  if (last == 0) return name;
  const std::size_t second = label_start(last - 1);
  if (second == 0) return name;
  const std::string_view two = std::string_view(name).substr(second);
  const bool suffix =
      std::find(kTwoLevelSuffixes.begin(), kTwoLevelSuffixes.end(), two) != kTwoLevelSuffixes.end();
  return name.substr(suffix ? label_start(second - 1) : second);
}

std::string PublicUrl::base() const {
  // Only an IPv6 host holds a colon, since read_authority refuses colons in names.
  std::string out = scheme + "://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host);
  if (!default_port()) out += ":" + std::to_string(port);
  return out;
}

std::variant<PublicUrl, std::string> parse_public_url(std::string_view text) {
  const std::size_t colon = text.find("://");
  if (colon == std::string_view::npos)
    return std::string("no scheme: write http:// or https:// before the host");
  PublicUrl url;
  url.scheme = lower(text.substr(0, colon));
  if (url.scheme != "http" && url.scheme != "https")
    return "scheme " + url.scheme + " is neither http nor https";
  std::string_view rest = text.substr(colon + 3);
  if (rest.find_first_of("?#") != std::string_view::npos)
    return std::string("a query or fragment has no place here");
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos && rest.substr(slash) != "/")
    return std::string("a path has no place here: the service answers at its root");
  if (authority.find('@') != std::string_view::npos) return std::string("a user name has no place here");
  if (authority.empty()) return std::string("no host");
  const std::optional<Authority> read = read_authority(authority);
  if (!read) return "not a host[:port]: " + std::string(authority);
  url.host = read->host;
  url.port = read->port.value_or(url.scheme == "https" ? 443 : 80);
  return url;
}

HostNames::HostNames(HostRules rules) : rules_(std::move(rules)) {
  for (std::string& name : rules_.names) {
    name = lower(name);
    if (name.size() > 1 && name.ends_with('.')) name.pop_back();
  }
  if (!rules_.listen_address.empty()) {
    std::string& address = rules_.listen_address;
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
      address = address.substr(1, address.size() - 2);
    // Brackets off, lower case, IPv6 canonical, so the address compares with hosts as
    // read_authority stores them.
    address = canonical_ipv6(lower(address));
    any_literal_ = is_wildcard(address);
    localhost_ = any_literal_ || is_loopback(address);
  }
  checks_ = !rules_.public_urls.empty() || !rules_.listen_address.empty() || !rules_.names.empty();
}

bool HostNames::allows(std::string_view host_header) const {
  if (!checks_) return true;
  const std::optional<Authority> host = read_authority(host_header);
  if (!host) return false;
  for (const PublicUrl& url : rules_.public_urls) {
    if (url.host != host->host) continue;
    if (host->port ? *host->port == url.port : url.default_port()) return true;
  }
  // An IP literal passes on the listen address, or on any literal under a wildcard. "localhost"
  // passes only when listening on loopback or a wildcard. Other hosts, and literals that did not
  // pass, still meet the further names.
  if (host->ipv6 || is_ipv4(host->host)) {
    if (any_literal_) return true;
    if (host->host == rules_.listen_address) return true;
  } else if (localhost_ && host->host == "localhost") {
    return true;
  }
  return std::any_of(rules_.names.begin(), rules_.names.end(), [&host](const std::string& name) {
    // ".example" matches "v.example" and "a.b.example", never "example" itself.
    if (name.starts_with('.')) return host->host.ends_with(name) && host->host.size() > name.size();
    return host->host == name;
  });
}

std::optional<std::string> HostNames::public_base() const {
  if (rules_.public_urls.empty()) return std::nullopt;
  return rules_.public_urls.front().base();
}

}  // namespace service
