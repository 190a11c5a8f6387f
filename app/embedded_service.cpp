#include "app/embedded_service.h"

#include <cstdio>
#include <exception>
#include <string_view>
#include <utility>

#include "service/outbound_policy.h"
#include "service/server.h"
#include "service/sites/sites.h"

namespace app {

EmbeddedService::EmbeddedService(EmbeddedOptions options) : options_(std::move(options)) {}

EmbeddedService::~EmbeddedService() {
  stop();
}

void EmbeddedService::stop() {
  const std::lock_guard lock(mutex_);
  if (server_) server_->stop();
  server_.reset();
}

std::optional<resolve::ServiceAddress> EmbeddedService::start() {
  const std::lock_guard lock(mutex_);
  // A failed start leaves server_ empty, so the next call tries again from scratch.
  if (!server_) {
    service::ServerOptions options{
        .host = "127.0.0.1", .port = 0, .relay_at_listen_address = options_.relay_at_listen_address};
    options.upstream.ca_file = options_.ca_file;
    // One user, on this machine: no share to keep per client.
    options.limits.resolutions_per_minute = 0;
    if (options_.log_requests) {
      // The shared mutex is copied along with the function, so every copy serialises its lines on
      // standard error and concurrent requests never interleave their output.
      options.log = [mutex = std::make_shared<std::mutex>(), name = options_.name](std::string_view line) {
        const std::lock_guard log_lock(*mutex);
        std::fprintf(stderr, "%s: service: %.*s\n", name.c_str(), static_cast<int>(line.size()), line.data());
      };
    }
    service::Registry registry(service::sites::make_all(service::sites::sites_config_from_environment()));
    // The policy is taken from the registry before the registry is moved into the server.
    options.upstream.policy = service::outbound_policy(registry);
    auto server = std::make_unique<service::Server>(std::move(registry), std::move(options));
    try {
      server->start();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s: the parse service could not start: %s\n", options_.name.c_str(),
                   error.what());
      return std::nullopt;
    }
    if (options_.log_requests)
      std::fprintf(stderr, "%s: parse service listening on %s\n", options_.name.c_str(),
                   server->url().c_str());
    // The server is stored only once start() has succeeded, so server_ never holds one that is not
    // listening.
    server_ = std::move(server);
  }
  return resolve::ServiceAddress{.host = server_->host(), .port = server_->port()};
}

}  // namespace app
