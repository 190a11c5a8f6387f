// What the service reads of a request's Host and of --public-url, on any bytes: nothing crashes,
// and what is accepted reads back the same.
#include <variant>

#include "fuzz/fuzz_support.h"
#include "service/limits.h"

namespace {

const service::HostNames& rules() {
  static const service::HostNames names(service::HostRules{
      .public_urls = {std::get<service::PublicUrl>(service::parse_public_url("https://v.example.org"))},
      .listen_address = "0.0.0.0",
      .names = {".example"}});
  return names;
}

void check_public_url(std::string_view text) {
  const auto parsed = service::parse_public_url(text);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    fuzz::require(!error->empty());
    return;
  }
  const service::PublicUrl& url = std::get<service::PublicUrl>(parsed);
  fuzz::require((url.scheme == "http" || url.scheme == "https") && !url.host.empty());
  fuzz::require(url.port >= 1 && url.port <= 65535);
  // Its base is a public URL of its own, the same one.
  const auto again = service::parse_public_url(url.base());
  fuzz::require(std::holds_alternative<service::PublicUrl>(again));
  fuzz::require(std::get<service::PublicUrl>(again).base() == url.base());
  // A service with that public URL answers to its own base's authority.
  const service::HostNames names(service::HostRules{.public_urls = {url}});
  fuzz::require(names.allows(url.base().substr(url.scheme.size() + 3)));
  fuzz::require(names.public_base() == url.base());
}

void check_host(std::string_view host) {
  const bool allowed = rules().allows(host);
  // Nothing with a path, a user or white space gets through.
  if (allowed) fuzz::require(host.find_first_of("/@?# \t\r\n") == std::string_view::npos && !host.empty());
  fuzz::require(service::HostNames().allows(host));
}

void check_domain(std::string_view host) {
  const std::string domain = service::registrable_domain(host);
  fuzz::require(domain.size() <= host.size());
  // The domain of a domain is itself.
  fuzz::require(service::registrable_domain(domain) == domain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_view(data, size);
  check_public_url(text);
  check_host(text);
  check_domain(text);
  (void)service::client_key(text);
  return 0;
}
