// The module that links the network side: the window loads it for its first action.

#include <QObject>
#include <cstdio>
#include <cstdlib>

#include "app/created_step.h"
#include "app/embedded_service.h"
#include "app/network_actions.h"
#include "net/web_request.h"
#include "resolve/download_action.h"
#include "resolve/parse_action.h"
#include "resolve/places.h"
#include "resolve/run_directory.h"
#include "resolve/save_video.h"
#include "resolve/service_route.h"
#include "resolve/timestamp.h"

namespace app {
namespace {

EmbeddedOptions embedded_options() {
  const char* ca_file = std::getenv(net::kCaFileVariable);
  return {.ca_file = ca_file ? ca_file : "", .log_requests = true, .relay_at_listen_address = true};
}

}  // namespace

class NetworkPlugin : public QObject, public NetworkActions {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID VIDPARSE_NETWORK_ACTIONS_IID)
  Q_INTERFACES(app::NetworkActions)

 public:
  // Made when the window loads the module, once it exists: where the program writes is beside
  // it (the user's folders when installed), and a saved video is named and stamped by the real
  // clock and fresh digits. The service does not start here but on the first click that needs it.
  NetworkPlugin()
      : embedded_(embedded_options()),
        places_(resolve::places_for(resolve::run_directory())),
        seams_{.clock = resolve::local_now,
               .digits = resolve::seeded_digits(),
               .folder = places_.download_folder} {
    const resolve::ServiceChoice choice =
        resolve::read_service_choice(std::getenv(resolve::kServiceVariable));
    if (!choice.complaint.empty()) std::fprintf(stderr, "vidparse: %s\n", choice.complaint.c_str());
    resolve::use_service(choice, [this] { return embedded_.start(); });
  }
  ~NetworkPlugin() override { stop(); }

  void on_created(resolve::Window& window) override { on_window_created(window); }
  void on_parse(resolve::Window& window) override { resolve::parse_action(window, places_); }
  void on_download(resolve::Window& window) override { resolve::download_action(window, seams_); }
  void stop() override {
    if (stopped_) return;
    stopped_ = true;
    resolve::forget_service();
    embedded_.stop();
  }

 private:
  EmbeddedService embedded_;
  resolve::Places places_;
  resolve::DownloadSeams seams_;
  bool stopped_ = false;
};

}  // namespace app

#include "network_plugin.moc"
