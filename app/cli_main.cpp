// vidparse-cli: the command line of vidparse (see app/cli.h).

#include "app/cli.h"

int main(int argc, char** argv) {
  return cli::run(argc, argv);
}
