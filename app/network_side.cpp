#include "app/network_side.h"

#include <utility>

#include "app/modules.h"
#include "app/network_actions.h"
#include "app/texts.h"

namespace app {

NetworkSide::NetworkSide(QString module_file) : module_file_(std::move(module_file)) {}

NetworkSide::~NetworkSide() {
  stop();
}

NetworkActions* NetworkSide::module() {
  if (!tried_) {
    tried_ = true;
    module_ = qobject_cast<NetworkActions*>(load_module(module_file_));
  }
  return module_;
}

WindowActions NetworkSide::actions() {
  return {.on_created =
              [this](resolve::Window& window) {
                if (NetworkActions* actions = module()) actions->on_created(window);
              },
          .on_parse =
              [this](resolve::Window& window) {
                if (NetworkActions* actions = module())
                  actions->on_parse(window);
                else
                  window.show_status(texts().incomplete);
              },
          .on_download =
              [this](resolve::Window& window) {
                if (NetworkActions* actions = module())
                  actions->on_download(window);
                else
                  window.show_status(texts().incomplete);
              }};
}

void NetworkSide::stop() {
  if (module_ != nullptr) module_->stop();
}

}  // namespace app
