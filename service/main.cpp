// vidparse-service: the parse service with the nine sites.

#include "service/program.h"
#include "service/sites/sites.h"

int main(int argc, char** argv) {
  return service::run_program(
      argc, argv,
      service::Registry(service::sites::make_all(service::sites::sites_config_from_environment())));
}
