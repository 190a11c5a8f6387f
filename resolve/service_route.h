#pragma once
// Which parse service the program's clicks reach. By default the program runs one of its own
// (started on the first click that needs it) and sends the service's host names there through
// connect-to entries; VIDPARSE_SERVICE chooses otherwise:
//
//   embedded (the default, also unset or empty)   the program's own service
//   builtin                                        the built-in host names as they are (what
//                                                  tests and the stand-in route with http_proxy)
//   http://host[:port]                             a running vidparse-service, front page and
//                                                  API on that one address
//
// What goes on the wire is the same in every mode: only where the connection goes differs.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace resolve {

inline constexpr const char* kServiceVariable = "VIDPARSE_SERVICE";

enum class ServiceMode { embedded, builtin, address };

struct ServiceAddress {
  std::string host{};  // a name or an IPv4 address; an IPv6 one in brackets
  int port = 80;
};

struct ServiceChoice {
  ServiceMode mode = ServiceMode::embedded;
  ServiceAddress address{};  // with ServiceMode::address
  std::string complaint{};   // why the value was not understood (the default is taken); empty if it was
};

// Reads VIDPARSE_SERVICE's value (nullptr: unset).
ServiceChoice read_service_choice(const char* value);

// The entries that send the API and front-end host names (port 80) to `address`, and the
// address itself straight (the relay addresses the service hands out live there).
std::vector<std::string> service_connect_to(const ServiceAddress& address);

// Starts the program's own service and says where it listens; nullopt when it could not.
using ServiceStarter = std::function<std::optional<ServiceAddress>()>;

// What the program installs: before a click's first request to the service, the route for `choice`
// is made ready. In embedded mode the first click asks `start` (a click after a failed start
// asks again); the address mode routes at once; builtin routes nothing.
void use_service(const ServiceChoice& choice, ServiceStarter start = {});
// Back to no route at all (the built-in host names); tests, and the program before it ends.
void forget_service();

// Called by resolve_link before its first request.
void prepare_service_route();

}  // namespace resolve
