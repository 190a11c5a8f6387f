/*
 * Keeps one process-wide route record, guarded by a mutex, that decides where requests to the
 * parse service's host names go. `read_service_choice` turns the variable's text into a mode, an
 * address or a complaint. `use_service` stores that choice with an optional starter and clears the
 * program's routes. Later, `prepare_service_route` installs connect-to entries from
 * `service_connect_to` the first time a route is needed. After that, the `ready` flag makes
 * further calls do nothing until `use_service` is called again.
 */
#include "resolve/service_route.h"

#include <charconv>
#include <mutex>

#include "net/web_request.h"
#include "resolve/hosts.h"

namespace resolve {
namespace {

// All four members are read and written only while `mutex` is held.
struct Route {
  std::mutex mutex;
  ServiceChoice choice{.mode = ServiceMode::builtin};
  ServiceStarter start{};
  // Starts true because the initial builtin choice routes nothing, so there is nothing to prepare.
  bool ready = true;
};

Route& route() {
  // A function-local static is constructed once, on first call, even when threads race to it.
  static Route instance;
  return instance;
}

bool host_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// "http://host[:port][/]"; nullopt for anything else.
std::optional<ServiceAddress> read_address(std::string_view text) {
  constexpr std::string_view scheme = "http://";
  if (text.substr(0, scheme.size()) != scheme) return std::nullopt;
  text.remove_prefix(scheme.size());
  // Only one trailing slash is dropped. Any other path text is left in the host, where the
  // character check rejects it.
  if (!text.empty() && text.back() == '/') text.remove_suffix(1);
  ServiceAddress address;
  std::string_view rest;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    // Requires at least two characters inside the brackets: "[::]" has close at 3 and passes,
    // while "[:]" fails.
    if (close == std::string_view::npos || close < 3) return std::nullopt;
    for (const char c : text.substr(1, close - 1)) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':';
      if (!hex) return std::nullopt;
    }
    // The host keeps its brackets, so joining it with ":" and the port still gives a valid
    // host:port text.
    address.host = std::string(text.substr(0, close + 1));
    rest = text.substr(close + 1);
  } else {
    const std::size_t colon = text.find(':');
    const std::string_view host = text.substr(0, colon);
    if (host.empty() || host.size() > 253) return std::nullopt;
    for (const char c : host) {
      if (!host_character(c)) return std::nullopt;
    }
    address.host = std::string(host);
    // `rest` starts at the colon, or is empty when there is no port.
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
  }
  if (!rest.empty()) {
    // A size of 2 to 6 allows one to five digits after the colon.
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return std::nullopt;
    const std::string_view digits = rest.substr(1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), address.port);
    // A port must fill the whole digit text and lie in 1..65535. For example, ":8080" gives 8080,
    // while ":0", ":99999" and ":80x" are all rejected.
    if (error != std::errc() || end != digits.data() + digits.size() || address.port < 1 ||
        address.port > 65535)
      return std::nullopt;
  }
  return address;
}

}  // namespace

ServiceChoice read_service_choice(const char* value) {
  const std::string_view text = value ? value : "";
  // A default `ServiceChoice` is embedded mode with an empty complaint.
  if (text.empty() || text == "embedded") return {};
  if (text == "builtin") return {.mode = ServiceMode::builtin};
  if (std::optional<ServiceAddress> address = read_address(text))
    return {.mode = ServiceMode::address, .address = std::move(*address)};
  // The complaint comes with the default mode, embedded, so the program still runs.
  return {.complaint = std::string(kServiceVariable) + "=\"" + std::string(text) +
                       "\" is not understood (embedded, builtin or http://host[:port]); the program's own "
                       "service is used"};
}

std::vector<std::string> service_connect_to(const ServiceAddress& address) {
  const std::string target = address.host + ":" + std::to_string(address.port);
  return {std::string(hosts::kApiHost) + ":80:" + target, std::string(hosts::kFrontEndHost) + ":80:" + target,
          target + ":" + target};
}

void use_service(const ServiceChoice& choice, ServiceStarter start) {
  Route& r = route();
  const std::lock_guard lock(r.mutex);
  r.choice = choice;
  r.start = std::move(start);
  // Only builtin needs no preparation. The address and embedded modes wait for
  // `prepare_service_route`.
  r.ready = choice.mode == ServiceMode::builtin;
  // Drops the previous choice's entries at once, so no request follows an old route.
  net::set_program_routes({});
}

void forget_service() {
  // Passes no starter, so any earlier one is released.
  use_service({.mode = ServiceMode::builtin});
}

void prepare_service_route() {
  Route& r = route();
  const std::lock_guard lock(r.mutex);
  // Once a route is installed, or in builtin mode, calls return here without touching the routes.
  if (r.ready) return;
  std::optional<ServiceAddress> address;
  if (r.choice.mode == ServiceMode::address) {
    address = r.choice.address;
  } else if (r.start) {
    // The starter runs while the mutex is held, so concurrent callers wait for it instead of
    // starting a second service.
    address = r.start();
  }
  // Without an address the built-in names stay: the request fails as any unreachable service's.
  if (!address) return;
  net::set_program_routes(service_connect_to(*address));
  r.ready = true;
}

}  // namespace resolve
