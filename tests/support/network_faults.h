#pragma once
// Ways for a test to make the network fail without ever leaving 127.0.0.1, and the process's
// memory figures for tests that must show a bounded footprint.
//
//   closed_port()        a port on 127.0.0.1 that was bound and closed again: connection refused
//   unresolvable_host()  a name the resolver refuses before it would ask any name server
//   RedirectLoop         a server that sends every request back to itself
//   EndlessServer        a server whose every body is as long as the test likes, made as it goes
//   ScopedEnv            (scoped_env.h) an environment variable set or removed for a scope

#include <cstddef>
#include <string>

#include "tests/support/local_server.h"
#include "tests/support/scoped_env.h"

namespace testing_support {

// A port on 127.0.0.1 that nothing listens on: it was bound a moment ago and closed again.
int closed_port();

// A host name that cannot resolve, and whose lookup sends nothing: a label of 64 characters
// does not fit a DNS query, so the resolver gives up before it would ask a name server, and
// ".invalid" keeps the name from ever meaning a real host.
std::string unresolvable_host();

// Answers every request with a redirect to the very address asked for, directly ("/a" -> "/a")
// or as a proxy ("http://h/a" -> "http://h/a"), so a client that follows redirects goes round
// until it gives up.
class RedirectLoop {
 public:
  RedirectLoop();
  std::string url(const std::string& path) const { return server_.url(path); }
  std::string proxy_url() const { return server_.url(""); }

 private:
  LocalServer server_;
};

// Answers every request, directly or as a proxy, with a body of `size` digits made as they are
// sent, so a body of any length costs the server nothing.
class EndlessServer {
 public:
  explicit EndlessServer(std::size_t size);
  std::string url(const std::string& path) const { return server_.url(path); }
  std::string proxy_url() const { return server_.url(""); }

 private:
  LocalServer server_;
};

// The process's resident set and its peak so far, in KiB, from /proc/self/status.
struct MemoryFigures {
  long rss_kib = 0;
  long peak_kib = 0;
};

MemoryFigures memory_figures();

// Starts a new peak from the present resident set, where the kernel allows it; false otherwise
// (the peak then still holds what came before).
bool reset_memory_peak();

}  // namespace testing_support
