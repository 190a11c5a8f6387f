// The outbound policy's readers of outside text: an address, a URL's host and port, a no_proxy
// list. The input is: address text, URL, no_proxy list, host, cut at zero bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "net/outbound.h"

namespace {

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

// The text and the socket form of one address agree, and a mapped address is its IPv4 one.
void check_address(const std::string& text) {
  const net::AddressKind kind = net::classify_address(std::string_view(text));
  fuzz::require(net::public_address(std::string_view(text)) == (kind == net::AddressKind::public_address));
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    fuzz::require(net::classify_address(reinterpret_cast<const sockaddr*>(&v4)) == kind);
  } else if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    fuzz::require(net::classify_address(reinterpret_cast<const sockaddr*>(&v6)) == kind);
    std::uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    std::memcpy(mapped + 12, v6.sin6_addr.s6_addr + 12, 4);
    const std::uint32_t embedded = ntohl(v6.sin6_addr.s6_addr32[3]);
    fuzz::require(net::classify_ipv6(mapped) == net::classify_ipv4(embedded));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::zero_separated(fuzz::as_view(data, size), 4);
  check_address(parts[0]);

  // A URL passes only with a host under the one domain: its text holds the domain.
  const net::OutboundPolicy policy{.domains = {"douyin.com"}};
  if (net::refusal_for_url(policy, parts[1]).empty())
    fuzz::require(lowered(parts[1]).find("douyin.com") != std::string::npos);

  // One more entry never takes a match away (but for "*", which means every host only alone, as
  // libcurl reads it).
  if (parts[2] != "*" && net::no_proxy_matches(parts[2], parts[3]))
    fuzz::require(net::no_proxy_matches(parts[2] + ",x.invalid", parts[3]));
  if (net::host_in_domains(parts[3], {parts[2]}) && !parts[2].empty()) {
    std::string host = lowered(parts[3]);
    if (!host.empty() && host.back() == '.') host.pop_back();
    fuzz::require(host.ends_with(lowered(parts[2])));
  }
  return 0;
}
