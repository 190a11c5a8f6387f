#pragma once
// Where a fetch may go: the hosts, ports and addresses a service that fetches pasted links
// reaches, so a link or a redirect cannot point it at the operator's own network.
//
//   auto policy = std::make_shared<net::OutboundPolicy>(net::OutboundPolicy{.domains = {"douyin.com"}});
//   net::fetch({.url = link, .policy = policy});  // FetchError::refused_by_policy off the rules
//
// Rules, checked on the URL before anything is sent and on every redirect hop: the host is one of
// `domains` or under one (any name when the list is empty), the port is 80 or 443, and the
// address connected to is public. Through a proxy the address is the proxy's, the operator's
// choice: names and ports are checked, the address is not.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

namespace net {

struct OutboundPolicy {
  std::vector<std::string> domains{};
  // "host:port" or "address:port" ("[::1]:8080" for IPv6; "127.0.0.1:*" for any port) that pass
  // whatever the rules say: for tests against servers on 127.0.0.1. Empty in production.
  std::vector<std::string> test_allowance{};
};

enum class AddressKind {
  public_address,
  unspecified,    // 0.0.0.0/8, ::
  loopback,       // 127/8, ::1
  private_range,  // 10/8, 172.16/12, 192.168/16
  shared,         // 100.64/10 (carrier-grade NAT)
  link_local,     // 169.254/16, fe80::/10
  unique_local,   // fc00::/7, and the old site-local fec0::/10
  multicast,      // 224/4, ff00::/8
  broadcast,      // 255.255.255.255
  documentation,  // 192.0.2/24, 198.51.100/24, 203.0.113/24, 2001:db8::/32, 3fff::/20
  benchmark,      // 198.18/15
  reserved,       // 192.0.0/24, 240/4, and IPv6 outside 2000::/3 or in its special blocks
  not_an_address,
};

// IPv4-mapped, IPv4-compatible, NAT64 (64:ff9b::/96) and 6to4 (2002::/16) forms are judged by the
// IPv4 address they carry.
AddressKind classify_ipv4(std::uint32_t host_order);
AddressKind classify_ipv6(const std::uint8_t (&bytes)[16]);
AddressKind classify_address(const sockaddr* address);
// Numeric text: dotted IPv4, or IPv6 with or without brackets (a zone "%eth0" is dropped);
// anything else is not_an_address.
AddressKind classify_address(std::string_view text);
bool public_address(const sockaddr* address);
bool public_address(std::string_view text);
// "a loopback address", "a private address", ...
std::string_view describe(AddressKind kind);

// host (any letter case, a trailing dot ignored) equals one of `domains` or ends with "." + one;
// any host when `domains` is empty.
bool host_in_domains(std::string_view host, const std::vector<std::string>& domains);
// Whether host:port is an entry of the policy's test_allowance.
bool test_allowed(const OutboundPolicy& policy, std::string_view host, int port);

// Why a request to host:port breaks the rules on names and ports ("port 6379 is not allowed"),
// empty when it does not. A host written as an address must also be public.
std::string refusal_for_destination(const OutboundPolicy& policy, std::string_view host, int port);
// The same for a URL (its scheme's port when none is written); an unparsable URL is refused.
std::string refusal_for_url(const OutboundPolicy& policy, std::string_view url);
// Why a connection to `address` breaks the rules, empty when it does not; host and port are the
// URL's, for the allowance.
std::string refusal_for_address(const OutboundPolicy& policy, const sockaddr* address, std::string_view host,
                                int port);

// Whether libcurl takes a proxy from the environment for this URL's scheme and host:
// http_proxy (lower case only), HTTPS_PROXY/https_proxy, ALL_PROXY/all_proxy, less no_proxy.
bool environment_proxy_applies(std::string_view scheme, std::string_view host);
// no_proxy's matching: "*", or names separated by commas or blanks that the host equals or ends
// with after a dot (a leading dot ignored), or addresses and CIDR ranges for an address host.
bool no_proxy_matches(std::string_view list, std::string_view host);

}  // namespace net
