/*
 * Wraps the network module's methods as the window's actions. Each action loads the module through
 * module() on first use and then calls into it; stop() forwards only when a load succeeded.
 */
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
  // tried_ keeps a failed load from being retried on every click, and module_ then stays nullptr.
  if (!tried_) {
    tried_ = true;
    module_ = qobject_cast<NetworkActions*>(load_module(module_file_));
  }
  return module_;
}

Action NetworkSide::click(void (NetworkActions::*action)(resolve::Window&)) {
  // The lambda captures this, so the NetworkSide must outlive every action it hands out.
  return [this, action](resolve::Window& window) {
    if (NetworkActions* actions = module())
      (actions->*action)(window);
    else
      window.show_status(texts().incomplete);
  };
}

WindowActions NetworkSide::actions() {
  return {.on_created =
              [this](resolve::Window& window) {
                // Without the module there is nothing to check with: as when offline, nothing is said.
                if (NetworkActions* actions = module()) actions->on_created(window);
              },
          .on_parse = click(&NetworkActions::on_parse),
          .on_download = click(&NetworkActions::on_download)};
}

void NetworkSide::stop() {
  if (module_ != nullptr) module_->stop();
}

}  // namespace app
