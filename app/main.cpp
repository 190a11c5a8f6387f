#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "app/created_step.h"
#include "app/embedded_service.h"
#include "app/main_window.h"
#include "app/process_setup.h"
#include "net/web_request.h"
#include "resolve/download_action.h"
#include "resolve/parse_action.h"
#include "resolve/places.h"
#include "resolve/run_directory.h"
#include "resolve/save_video.h"
#include "resolve/service_route.h"
#include "resolve/timestamp.h"

int main(int argc, char** argv) {
  app::prepare_process();
  app::QtArguments arguments(argc, argv);
  QApplication application(arguments.count(), arguments.values());

  // The window does not wait for the service: it starts on the first click that needs it.
  const resolve::ServiceChoice choice = resolve::read_service_choice(std::getenv(resolve::kServiceVariable));
  if (!choice.complaint.empty()) std::fprintf(stderr, "vidparse: %s\n", choice.complaint.c_str());
  const char* ca_file = std::getenv(net::kCaFileVariable);
  app::EmbeddedService embedded(
      {.ca_file = ca_file ? ca_file : "", .log_requests = true, .relay_at_listen_address = true});
  resolve::use_service(choice, [&embedded] { return embedded.start(); });

  resolve::Places places;
  resolve::DownloadSeams seams;
  app::MainWindow window(
      {.on_created = app::on_window_created,
       .on_parse = [&places](resolve::Window& w) { resolve::parse_action(w, places); },
       .on_download = [&seams](resolve::Window& w) { resolve::download_action(w, seams); }});
  // Once the window exists, and before its first step runs: where the program writes is beside
  // it (the user's folders when installed), and what names and stamps a saved video is the real clock and
  // fresh digits.
  places = resolve::places_for(resolve::run_directory());
  seams = {.clock = resolve::local_now, .digits = resolve::seeded_digits(), .folder = places.download_folder};
  window.show();
  // Closing the window, the last one, ends the loop and so the process.
  const int status = QApplication::exec();
  resolve::forget_service();
  return status;
}
