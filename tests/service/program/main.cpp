// vidparse-service with made-up sites instead of the nine real ones: the same command line and
// server, for tests that run the program as a child process. Its made-up sites live on
// 127.0.0.1, which the outbound policy lets through for this test program alone.

#include "service/program.h"
#include "tests/service/memory_site.h"

int main(int argc, char** argv) {
  return service::run_program(argc, argv, testing_support::nine_memory_sites().registry, {"127.0.0.1:*"});
}
