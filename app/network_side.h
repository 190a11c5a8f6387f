#pragma once
// The window's actions as the network module carries them out. The module is loaded by the first
// action that runs (the update check, right after the window shows), not at start: the window
// shows without libcurl, the TLS libraries or the parse service loaded.
//
// Without the module (an incomplete copy) the window still opens: the update check is skipped,
// as when offline, and each click says in the status line that the program is incomplete.

#include <QString>

#include "app/main_window.h"

namespace app {

class NetworkActions;

inline constexpr const char* kNetworkModule = "vidparse_network.so";

class NetworkSide {
 public:
  explicit NetworkSide(QString module_file = QString::fromLatin1(kNetworkModule));
  ~NetworkSide();  // stop()
  NetworkSide(const NetworkSide&) = delete;
  NetworkSide& operator=(const NetworkSide&) = delete;

  // The window's three actions, each loading the module first if no action has yet.
  WindowActions actions();
  // Stops the module's parse service, if it runs; call when the message loop has ended.
  void stop();

 private:
  NetworkActions* module();
  // A click carried out by the module's `action`, or told in the status line that it cannot be.
  Action click(void (NetworkActions::*action)(resolve::Window&));

  QString module_file_;
  NetworkActions* module_ = nullptr;  // owned by its loader, which keeps it for the process
  bool tried_ = false;                // the module is looked for once
};

}  // namespace app
