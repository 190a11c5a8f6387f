#pragma once
// What happens once the main window has been created and the message loop runs: the update
// check (which may close the window).

#include "resolve/window.h"

namespace app {

void on_window_created(resolve::Window& window);

}  // namespace app
