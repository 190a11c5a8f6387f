#pragma once
// What the network module offers the window: its actions, each reaching the network (the update
// check, parse, download), and the parse service they use. The module alone links libcurl, the
// TLS libraries, cpp-httplib and the service, so the window shows before any of them loads; the
// window loads it when its first action runs, right after it shows.

#include <QtPlugin>

#include "resolve/window.h"

namespace app {

class NetworkActions {
 public:
  virtual ~NetworkActions() = default;
  virtual void on_created(resolve::Window& window) = 0;   // the update check
  virtual void on_parse(resolve::Window& window) = 0;     // click on 按钮1
  virtual void on_download(resolve::Window& window) = 0;  // click on 按钮2
  // Stops the program's own parse service, if it runs; called once, when the message loop has
  // ended, while the application still exists.
  virtual void stop() = 0;
};

}  // namespace app

#define VIDPARSE_NETWORK_ACTIONS_IID "vidparse.NetworkActions/1"
Q_DECLARE_INTERFACE(app::NetworkActions, VIDPARSE_NETWORK_ACTIONS_IID)
