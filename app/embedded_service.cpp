#include "app/embedded_service.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "net/web_request.h"
#include "service/server.h"
#include "service/sites/sites.h"

namespace app {

EmbeddedService::EmbeddedService() = default;

EmbeddedService::~EmbeddedService() {
  if (server_) server_->stop();
}

std::optional<resolve::ServiceAddress> EmbeddedService::start() {
  const std::lock_guard lock(mutex_);
  if (!server_) {
    service::ServerOptions options{.host = "127.0.0.1", .port = 0, .relay_at_listen_address = true};
    if (const char* ca_file = std::getenv(net::kCaFileVariable)) options.upstream.ca_file = ca_file;
    options.log = [mutex = std::make_shared<std::mutex>()](std::string_view line) {
      const std::lock_guard log_lock(*mutex);
      std::fprintf(stderr, "vidparse: service: %.*s\n", static_cast<int>(line.size()), line.data());
    };
    auto server =
        std::make_unique<service::Server>(service::Registry(service::sites::make_all()), std::move(options));
    try {
      server->start();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "vidparse: the parse service could not start: %s\n", error.what());
      return std::nullopt;
    }
    std::fprintf(stderr, "vidparse: parse service listening on %s\n", server->url().c_str());
    server_ = std::move(server);
  }
  return resolve::ServiceAddress{.host = server_->host(), .port = server_->port()};
}

}  // namespace app
