/*
 * Decides whether an outbound fetch may reach a host, port and address, both before a libcurl
 * exchange starts and from libcurl's callbacks during it. Address text and sockaddrs are turned
 * into 4 or 16 bytes and sorted into an AddressKind by prefix checks. refusal_for_destination
 * combines the test allowance, the port rule, the address kind and the domain list into a message
 * that is empty when the request is allowed. OutboundGuard::install registers open_socket and
 * before_request with the guard as their data; each rebuilds the current hop from the effective
 * URL, checks it again and, unless a proxy carries the hop, checks the connected address. refusal_
 * keeps the first reason a callback gives, and admits overwrites it.
 */
#include "net/outbound.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "net/curl_url.h"
#include "net/outbound_guard.h"

namespace net {
namespace {

using detail::url_part;
using detail::UrlHandle;

// Folds only the ASCII letters A to Z; every other byte, UTF-8 bytes included, passes unchanged.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case-insensitive equality; texts of different lengths are unequal before any byte is compared.
bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// host equals `name` or ends with "." + name, any letter case.
bool under(std::string_view host, std::string_view name) {
  // Without this guard an empty name would match an empty host and any host ending in a dot.
  // Example: for name "example.com", host "a.example.com" has a '.' just before the 11-byte suffix
  // and matches; "badexample.com" has 'd' there and does not.
  if (name.empty()) return false;
  if (host.size() == name.size()) return same_text(host, name);
  return host.size() > name.size() && host[host.size() - name.size() - 1] == '.' &&
         same_text(host.substr(host.size() - name.size()), name);
}

std::string_view without_brackets(std::string_view host) {
  // Strips one pair of brackets, and only when both are present.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

bool in_v4(std::uint32_t address, std::uint32_t network, int bits) {
  // bits == 0 is handled apart because shifting a 32-bit value by 32 is undefined. For bits 10 the
  // mask is 0xFFC00000. `network` must have its host bits zero, since it is compared as it stands.
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (address & mask) == network;
}

// Reads four bytes in network order as a host-order integer, e.g. 10 0 0 1 gives 0x0A000001.
std::uint32_t v4_at(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 |
         bytes[3];
}

// Binary form of numeric text: 4 or 16 bytes, 0 when the text is not an address.
int parse_address(std::string_view text, std::uint8_t (&out)[16]) {
  text = without_brackets(text);
  // A zone such as "%eth0" is dropped, so "fe80::1%eth0" is judged by its address.
  if (const auto zone = text.find('%'); zone != std::string_view::npos) text = text.substr(0, zone);
  // Texts longer than 63 characters are rejected without being tried.
  if (text.empty() || text.size() > 63) return 0;
  // inet_pton needs a NUL-terminated string, which a string_view does not promise.
  const std::string copy(text);
  // IPv4 is tried first; inet_pton for AF_INET accepts only the four-part dotted-decimal form.
  if (inet_pton(AF_INET, copy.c_str(), out) == 1) return 4;
  if (inet_pton(AF_INET6, copy.c_str(), out) == 1) return 16;
  return 0;
}

// Filled by parse_url: the scheme and host in lower case and the numeric port.
struct UrlParts {
  std::string scheme, host;
  int port = 0;
};

// The URL as libcurl reads it: lower-case scheme and host (an IPv6 host in brackets), the
// written port or the scheme's. False when it does not parse or lacks a host or port.
bool parse_url(const char* url, UrlParts& out) {
  UrlHandle parsed(curl_url());
  // CURLU_GUESS_SCHEME lets a URL without a scheme parse; CURLU_NON_SUPPORT_SCHEME keeps schemes
  // this libcurl build does not support from failing the parse.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url,
                              CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return false;
  out.scheme = url_part(parsed.get(), CURLUPART_SCHEME, 0);
  out.host = url_part(parsed.get(), CURLUPART_HOST, 0);
  std::transform(out.scheme.begin(), out.scheme.end(), out.scheme.begin(), lower);
  std::transform(out.host.begin(), out.host.end(), out.host.begin(), lower);
  const std::string port = url_part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), out.port);
  // The port text must be wholly digits that fit an int, and the host must not be empty.
  return !out.host.empty() && ec == std::errc() && end == port.data() + port.size();
}

// The environment as libcurl's curl_getenv reads it: set (even empty) or not.
const char* environment(const char* name) {
  // Null when the variable is unset and an empty string when it is set empty; callers treat the
  // two differently.
  return std::getenv(name);
}

}  // namespace

AddressKind classify_ipv4(std::uint32_t a) {
  struct Range {
    std::uint32_t network;
    int bits;
    AddressKind kind;
  };
  // Builds a host-order value from four octets, e.g. net(172, 16, 0, 0) is 0xAC100000.
  constexpr auto net = [](int a, int b, int c, int d) {
    return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16 |
           static_cast<std::uint32_t>(c) << 8 | static_cast<std::uint32_t>(d);
  };
  static constexpr Range ranges[] = {
      {net(255, 255, 255, 255), 32, AddressKind::broadcast},
      {net(0, 0, 0, 0), 8, AddressKind::unspecified},
      {net(10, 0, 0, 0), 8, AddressKind::private_range},
      {net(100, 64, 0, 0), 10, AddressKind::shared},
      {net(127, 0, 0, 0), 8, AddressKind::loopback},
      {net(169, 254, 0, 0), 16, AddressKind::link_local},
      {net(172, 16, 0, 0), 12, AddressKind::private_range},
      {net(192, 0, 0, 0), 24, AddressKind::reserved},
      {net(192, 0, 2, 0), 24, AddressKind::documentation},
      {net(192, 88, 99, 0), 24, AddressKind::reserved},  // the old 6to4 relays
      {net(192, 168, 0, 0), 16, AddressKind::private_range},
      {net(198, 18, 0, 0), 15, AddressKind::benchmark},
      {net(198, 51, 100, 0), 24, AddressKind::documentation},
      {net(203, 0, 113, 0), 24, AddressKind::documentation},
      {net(224, 0, 0, 0), 4, AddressKind::multicast},
      {net(240, 0, 0, 0), 4, AddressKind::reserved},
  };
  for (const Range& range : ranges) {
    if (in_v4(a, range.network, range.bits)) return range.kind;
  }
  // An address in none of the ranges is public.
  return AddressKind::public_address;
}

AddressKind classify_ipv6(const std::uint8_t (&b)[16]) {
  auto zeros = [&](int from, int to) {
    return std::all_of(b + from, b + to, [](std::uint8_t x) { return x == 0; });
  };
  if (zeros(0, 16)) return AddressKind::unspecified;
  if (zeros(0, 15) && b[15] == 1) return AddressKind::loopback;
  // Forms that carry an IPv4 address: mapped ::ffff:a.b.c.d, translated ::ffff:0:a.b.c.d,
  // compatible ::a.b.c.d, NAT64 64:ff9b::a.b.c.d, 6to4 2002:aabb:ccdd::.
  if (zeros(0, 10) && b[10] == 0xff && b[11] == 0xff) return classify_ipv4(v4_at(b + 12));
  if (zeros(0, 8) && b[8] == 0xff && b[9] == 0xff && b[10] == 0 && b[11] == 0)
    return classify_ipv4(v4_at(b + 12));
  // IPv4-compatible form: the first 12 bytes zero, the last four the IPv4 address.
  if (zeros(0, 12)) return classify_ipv4(v4_at(b + 12));
  // Inside 64:ff9b::/32 only the /96 carries an IPv4 address; a non-zero middle is reserved.
  if (b[0] == 0 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b) {
    return zeros(4, 12) ? classify_ipv4(v4_at(b + 12)) : AddressKind::reserved;
  }
  if (b[0] == 0x20 && b[1] == 0x02) return classify_ipv4(v4_at(b + 2));
  if (b[0] == 0xff) return AddressKind::multicast;
  // fe80::/10: the top two bits of the second byte are 10.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return AddressKind::link_local;
  // fec0::/10, the top two bits are 11, is counted with the unique-local addresses.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return AddressKind::unique_local;
  if ((b[0] & 0xfe) == 0xfc) return AddressKind::unique_local;
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return AddressKind::documentation;
  // 3fff::/20: the high nibble of the third byte is zero.
  if (b[0] == 0x3f && b[1] == 0xff && (b[2] & 0xf0) == 0) return AddressKind::documentation;
  // 2001:2::/48, the first six bytes fixed.
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0 && b[3] == 0x02 && b[4] == 0 && b[5] == 0)
    return AddressKind::benchmark;
  // 2001::/23 is the IETF's protocol block (Teredo, ORCHID and the like): no site's host.
  if (b[0] == 0x20 && b[1] == 0x01 && (b[2] & 0xfe) == 0) return AddressKind::reserved;
  // Only 2000::/3 is handed out for global unicast.
  if ((b[0] & 0xe0) != 0x20) return AddressKind::reserved;
  // Only what lies in 2000::/3 and outside the blocks above gets here.
  return AddressKind::public_address;
}

AddressKind classify_address(const sockaddr* address) {
  if (!address) return AddressKind::not_an_address;
  if (address->sa_family == AF_INET) {
    sockaddr_in v4{};
    // Copied into the typed struct rather than read through a cast pointer; the caller's buffer
    // must hold a whole sockaddr_in, or a whole sockaddr_in6 for AF_INET6.
    std::memcpy(&v4, address, sizeof v4);
    // ntohl gives the host order classify_ipv4 expects.
    return classify_ipv4(ntohl(v4.sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, address, sizeof v6);
    std::uint8_t bytes[16];
    std::memcpy(bytes, &v6.sin6_addr, 16);
    return classify_ipv6(bytes);
  }
  return AddressKind::not_an_address;
}

AddressKind classify_address(std::string_view text) {
  std::uint8_t bytes[16] = {};
  // parse_address returns the byte count, so 4 and 16 choose the family.
  switch (parse_address(text, bytes)) {
    case 4:
      return classify_ipv4(v4_at(bytes));
    case 16:
      return classify_ipv6(bytes);
    default:
      return AddressKind::not_an_address;
  }
}

bool public_address(const sockaddr* address) {
  // Only public_address passes; not_an_address is not public.
  return classify_address(address) == AddressKind::public_address;
}

bool public_address(std::string_view text) {
  return classify_address(text) == AddressKind::public_address;
}

// The text is used as the start of a refusal such as "a private address is not allowed".
std::string_view describe(AddressKind kind) {
  switch (kind) {
    case AddressKind::public_address:
      return "a public address";
    case AddressKind::unspecified:
      return "an unspecified address";
    case AddressKind::loopback:
      return "a loopback address";
    case AddressKind::private_range:
      return "a private address";
    case AddressKind::shared:
      return "a shared (carrier-grade NAT) address";
    case AddressKind::link_local:
      return "a link-local address";
    case AddressKind::unique_local:
      return "a unique-local address";
    case AddressKind::multicast:
      return "a multicast address";
    case AddressKind::broadcast:
      return "a broadcast address";
    case AddressKind::documentation:
      return "a documentation address";
    case AddressKind::benchmark:
      return "a benchmark address";
    case AddressKind::reserved:
      return "a reserved address";
    case AddressKind::not_an_address:
      break;
  }
  // Reached for not_an_address and for any value outside the listed cases.
  return "not an address";
}

bool host_in_domains(std::string_view host, const std::vector<std::string>& domains) {
  // An empty list allows every host.
  if (domains.empty()) return true;
  // One trailing dot is dropped, so "a.example.com." is judged as "a.example.com".
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return std::any_of(domains.begin(), domains.end(),
                     [&](const std::string& domain) { return under(host, domain); });
}

bool test_allowed(const OutboundPolicy& policy, std::string_view host, int port) {
  // An empty allowance allows nothing, so production skips the parsing below.
  if (policy.test_allowance.empty()) return false;
  std::uint8_t host_bytes[16] = {};
  const int host_size = parse_address(host, host_bytes);
  for (const std::string& entry : policy.test_allowance) {
    // Split at the last colon, so "[::1]:8080" splits after the bracket.
    const auto colon = entry.rfind(':');
    if (colon == std::string::npos) continue;
    int entry_port = 0;
    const char* port_end = entry.data() + entry.size();
    // "host:*": any port of that host, for a test whose servers take ports as they start.
    const bool any_port = std::string_view(entry).substr(colon + 1) == "*";
    // With "*" from_chars fails but any_port skips the check; otherwise the port text must parse
    // whole and equal `port`.
    if (auto [end, ec] = std::from_chars(entry.data() + colon + 1, port_end, entry_port);
        !any_port && (ec != std::errc() || end != port_end || entry_port != port))
      continue;
    const std::string_view entry_host = std::string_view(entry).substr(0, colon);
    std::uint8_t entry_bytes[16] = {};
    const int entry_size = parse_address(entry_host, entry_bytes);
    // An address entry is compared by bytes, so "[::1]" matches host "::1" or "0:0::1"; a name
    // entry is compared as text, any letter case, and only against a host that is not an address.
    if (entry_size != 0 ? entry_size == host_size && std::memcmp(entry_bytes, host_bytes, entry_size) == 0
                        : host_size == 0 && same_text(entry_host, host))
      return true;
  }
  return false;
}

std::string refusal_for_destination(const OutboundPolicy& policy, std::string_view host, int port) {
  if (test_allowed(policy, host, port)) return {};
  if (port != 80 && port != 443) return "port " + std::to_string(port) + " is not allowed";
  if (const AddressKind kind = classify_address(host); kind != AddressKind::not_an_address) {
    if (kind != AddressKind::public_address) return std::string(describe(kind)) + " is not allowed";
    // A public address written as the host cannot be matched to a listed domain, so it is refused
    // whenever domains are listed.
    if (!policy.domains.empty()) return "a host given as an address is not allowed";
    return {};
  }
  // A name is not resolved here; the address it reaches is checked in the callbacks.
  if (!host_in_domains(host, policy.domains))
    return "host " + std::string(host) + " is not one of the sites'";
  return {};
}

std::string refusal_for_url(const OutboundPolicy& policy, std::string_view url) {
  UrlParts parts;
  // The URL is copied so libcurl gets a NUL-terminated string.
  if (!parse_url(std::string(url).c_str(), parts)) return "a URL without a host or port is not allowed";
  return refusal_for_destination(policy, parts.host, parts.port);
}

std::string refusal_for_address(const OutboundPolicy& policy, const sockaddr* address, std::string_view host,
                                int port) {
  const AddressKind kind = classify_address(address);
  if (kind == AddressKind::public_address || test_allowed(policy, host, port)) return {};
  // Zeroed so a null address or another family leaves the text empty and skips the second
  // allowance check.
  char text[INET6_ADDRSTRLEN] = {};
  int address_port = 0;
  if (address && address->sa_family == AF_INET) {
    sockaddr_in v4{};
    std::memcpy(&v4, address, sizeof v4);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    address_port = ntohs(v4.sin_port);
  } else if (address && address->sa_family == AF_INET6) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, address, sizeof v6);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    address_port = ntohs(v6.sin6_port);
  }
  if (text[0] != '\0' && test_allowed(policy, text, address_port)) return {};
  return std::string(describe(kind)) + " is not allowed";
}

bool no_proxy_matches(std::string_view list, std::string_view host) {
  if (list.empty() || host.empty()) return false;
  // Only a list that is exactly "*" matches every host.
  if (list == "*") return true;
  host = without_brackets(host);
  std::uint8_t host_bytes[16] = {};
  const int host_size = parse_address(host, host_bytes);
  // A trailing dot is dropped only for a name; an address host keeps its text.
  if (host_size == 0 && host.back() == '.') host.remove_suffix(1);
  std::size_t at = 0;
  while (at < list.size()) {
    // Tokens are split at commas, spaces and tabs; consecutive separators give empty tokens,
    // skipped below.
    const std::size_t end = std::min(list.find_first_of(", \t", at), list.size());
    std::string_view token = list.substr(at, end - at);
    // At the end of the list end equals list.size(), so `at` goes past it and the loop ends.
    at = end + 1;
    if (token.empty()) continue;
    if (host_size == 0) {
      // One leading and one trailing dot are stripped, so ".example.com" matches "example.com" and
      // its subdomains.
      if (token.front() == '.') token.remove_prefix(1);
      if (!token.empty() && token.back() == '.') token.remove_suffix(1);
      if (under(host, token)) return true;
      continue;
    }
    // An address token without a prefix length must match every bit.
    int bits = host_size * 8;
    if (const auto slash = token.find('/'); slash != std::string_view::npos) {
      const auto [p, ec] = std::from_chars(token.data() + slash + 1, token.data() + token.size(), bits);
      // A prefix that does not parse whole or lies outside 0 to 32 (IPv4) or 0 to 128 (IPv6) skips
      // the token.
      if (ec != std::errc() || p != token.data() + token.size() || bits < 0 || bits > host_size * 8) continue;
      token = token.substr(0, slash);
    }
    std::uint8_t token_bytes[16] = {};
    // The token must be an address of the host's family.
    if (parse_address(token, token_bytes) != host_size) continue;
    bool same = true;
    // Compares the first `bits` bits, most significant first: for /12, all of byte 0 and the top
    // four bits of byte 1. A /0 matches any address of the same family.
    for (int bit = 0; bit < bits && same; ++bit) {
      const int mask = 0x80 >> (bit % 8);
      same = (host_bytes[bit / 8] & mask) == (token_bytes[bit / 8] & mask);
    }
    if (same) return true;
  }
  return false;
}

bool environment_proxy_applies(std::string_view scheme, std::string_view host) {
  // The lower-case name is read first; set but empty, it stops the search and matches nothing.
  const char* no_proxy = environment("no_proxy");
  if (!no_proxy) no_proxy = environment("NO_PROXY");
  if (no_proxy && no_proxy_matches(no_proxy, host)) return false;
  // Example: scheme "https" gives "https_proxy", then "HTTPS_PROXY" when that is unset.
  std::string name(scheme);
  std::transform(name.begin(), name.end(), name.begin(), lower);
  name += "_proxy";
  const char* proxy = environment(name.c_str());
  // HTTP_PROXY is never read: a CGI program gets it from a request's Proxy header.
  if (!proxy && name != "http_proxy") {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    proxy = environment(name.c_str());
  }
  if (!proxy) proxy = environment("all_proxy");
  if (!proxy) proxy = environment("ALL_PROXY");
  // A proxy variable that is set but empty means no proxy, and being non-null it also ends the
  // search, so later names are not read.
  return proxy && *proxy;
}

// ---- Inside an exchange -----------------------------------------------------------------------

struct OutboundGuard::Hop {
  // Parsed from the effective URL; `redirected` is true once libcurl has followed at least one
  // redirect.
  UrlParts url;
  bool redirected = false;
};

bool OutboundGuard::admits(const std::string& url) {
  // Overwrites any earlier refusal; meant to run before the exchange starts.
  refusal_ = refusal_for_url(policy_, url);
  return refusal_.empty();
}

bool OutboundGuard::install() {
  // Both callbacks get this guard as their data, so it must outlive the transfer; copying is
  // deleted for that reason. The && stops at the first option libcurl refuses.
  return curl_easy_setopt(easy_, CURLOPT_OPENSOCKETFUNCTION, &OutboundGuard::open_socket) == CURLE_OK &&
         curl_easy_setopt(easy_, CURLOPT_OPENSOCKETDATA, this) == CURLE_OK &&
         curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &OutboundGuard::before_request) == CURLE_OK &&
         curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this) == CURLE_OK;
}

// The hop libcurl is on: its URL is the effective one, updated as a redirect is followed.
bool OutboundGuard::hop(Hop& out) {
  const char* url = nullptr;
  long redirects = 0;
  // A failed lookup becomes "", which does not parse and so refuses the hop.
  if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) url = "";
  if (curl_easy_getinfo(easy_, CURLINFO_REDIRECT_COUNT, &redirects) != CURLE_OK) redirects = 0;
  out.redirected = redirects > 0;
  if (parse_url(url, out.url)) return true;
  refuse(out, "a URL without a host or port is not allowed");
  return false;
}

bool OutboundGuard::proxied(const Hop& hop) const {
  // named: every hop goes through the proxy; none: no hop does; environment: decided per hop from
  // the variables.
  switch (proxy_) {
    case Proxy::none:
      return false;
    case Proxy::named:
      return true;
    case Proxy::environment:
      break;
  }
  return environment_proxy_applies(hop.url.scheme, hop.url.host);
}

void OutboundGuard::refuse(const Hop& hop, std::string why) {
  // The first refusal is the one that stopped the exchange.
  if (refusal_.empty()) refusal_ = hop.redirected ? "redirect refused: " + why : std::move(why);
}

// libcurl calls this before each socket it opens; returning CURL_SOCKET_BAD makes that connection
// fail. Sockets for purposes other than an outgoing connection are refused.
curl_socket_t OutboundGuard::open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* self = static_cast<OutboundGuard*>(user);
  Hop current;
  if (purpose != CURLSOCKTYPE_IPCXN || !self->hop(current)) return CURL_SOCKET_BAD;
  if (std::string why = refusal_for_destination(self->policy_, current.url.host, current.url.port);
      !why.empty()) {
    self->refuse(current, std::move(why));
    return CURL_SOCKET_BAD;
  }
  // Through a proxy the address is the proxy's, so only the name and port are checked.
  if (!self->proxied(current)) {
    if (std::string why =
            refusal_for_address(self->policy_, &address->addr, current.url.host, current.url.port);
        !why.empty()) {
      self->refuse(current, std::move(why));
      return CURL_SOCKET_BAD;
    }
  }
  // SOCK_CLOEXEC keeps the descriptor from being inherited by programs this process executes.
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Every request, on a new connection or a reused one (through a proxy one connection serves
// several hosts): the hop's name and port, and the address when there is no proxy.
int OutboundGuard::before_request(void* user, char* primary_ip, char*, int primary_port, int) {
  // A reused connection opens no socket, so this is the check that sees every hop that goes out on
  // one.
  auto* self = static_cast<OutboundGuard*>(user);
  Hop current;
  if (!self->hop(current)) return CURL_PREREQFUNC_ABORT;
  std::string why = refusal_for_destination(self->policy_, current.url.host, current.url.port);
  if (why.empty() && !self->proxied(current)) {
    // A null primary_ip becomes "", which is not an address and is refused unless an allowance
    // matches.
    const AddressKind kind = classify_address(std::string_view(primary_ip ? primary_ip : ""));
    // Allowed when either the URL's host:port or the connected address with its port is an
    // allowance entry.
    if (kind != AddressKind::public_address &&
        !test_allowed(self->policy_, current.url.host, current.url.port) &&
        !test_allowed(self->policy_, primary_ip ? primary_ip : "", primary_port))
      why = std::string(describe(kind)) + " is not allowed";
  }
  if (why.empty()) return CURL_PREREQFUNC_OK;
  self->refuse(current, std::move(why));
  return CURL_PREREQFUNC_ABORT;
}

}  // namespace net
