#include <QApplication>

#include "app/main_window.h"
#include "app/network_side.h"
#include "app/process_setup.h"

int main(int argc, char** argv) {
  app::prepare_process();
  app::QtArguments arguments(argc, argv);
  QApplication application(arguments.count(), arguments.values());

  // Everything that reaches the network (the update check, parse, download, the program's own
  // parse service) comes with the module the first action loads, once the window shows.
  app::NetworkSide network;
  app::MainWindow window(network.actions());
  window.show();
  // Closing the window, the last one, ends the loop and so the process.
  const int status = QApplication::exec();
  network.stop();
  return status;
}
