/*
 * Hands the newly created main window to the update check.
 */
#include "app/created_step.h"

#include "app/update_check.h"

namespace app {

void on_window_created(resolve::Window& window) {
  check_for_update(window);
}

}  // namespace app
