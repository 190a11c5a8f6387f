#pragma once
// The program's own parse service, for the window and the command line: the nine sites, started
// in this process on 127.0.0.1 (a free port) the first time it is needed, stopped when the owner
// goes. Its requests to the sites take the user's proxy settings and the CA file given.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "resolve/service_route.h"

namespace service {
class Server;
}

namespace app {

struct EmbeddedOptions {
  std::string ca_file{};                 // trusted besides the system's store
  std::string name{"vidparse"};          // what its messages on standard error begin with
  bool log_requests = false;             // one line per request on standard error
  bool relay_at_listen_address = false;  // see service::ServerOptions
};

class EmbeddedService {
 public:
  explicit EmbeddedService(EmbeddedOptions options = {});
  ~EmbeddedService();  // stops the service, ending its connections and threads
  EmbeddedService(const EmbeddedService&) = delete;
  EmbeddedService& operator=(const EmbeddedService&) = delete;

  // Starts it once and says where it listens; nullopt when it cannot listen (a later call tries
  // again).
  std::optional<resolve::ServiceAddress> start();
  // Stops it, if it runs; a later start() starts it anew.
  void stop();

 private:
  EmbeddedOptions options_;
  std::mutex mutex_;
  std::unique_ptr<service::Server> server_;
};

}  // namespace app
