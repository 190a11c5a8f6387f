#pragma once
// The program's own parse service: the nine sites, started in this process on 127.0.0.1 (a free
// port) the first time a click needs it, stopped when the owner goes. Its requests to the
// sites take the user's proxy settings and VIDPARSE_CA_FILE; one log line per request goes to
// standard error.

#include <memory>
#include <mutex>
#include <optional>

#include "resolve/service_route.h"

namespace service {
class Server;
}

namespace app {

class EmbeddedService {
 public:
  EmbeddedService();
  ~EmbeddedService();  // stops the service, ending its connections and threads
  EmbeddedService(const EmbeddedService&) = delete;
  EmbeddedService& operator=(const EmbeddedService&) = delete;

  // Starts it once and says where it listens; nullopt when it cannot listen (a later call tries
  // again).
  std::optional<resolve::ServiceAddress> start();

 private:
  std::mutex mutex_;
  std::unique_ptr<service::Server> server_;
};

}  // namespace app
