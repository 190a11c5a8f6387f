/*
 * Builds the failure fixtures declared in the header. closed_port and unresolvable_host return
 * plain values. RedirectLoop and EndlessServer each register catch-all GET handlers (EndlessServer
 * also POST) on their own LocalServer and start it inside their constructors. The memory functions
 * read and reset Linux's /proc/self counters.
 */
#include "tests/support/network_faults.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace testing_support {

// Binding to port 0, which the zeroed address leaves in place, lets the kernel pick a free port.
// getsockname reads that port back, and close releases it so nothing listens there afterwards.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

std::string unresolvable_host() {
  return std::string(64, 'x') + ".invalid";
}

RedirectLoop::RedirectLoop() {
  // The raw request target is echoed back, so a proxied absolute URL returns whole and a plain
  // path returns as that path.
  server_.server().Get(".*", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", req.target);
    res.set_content("<html>moved</html>", "text/html");
  });
  server_.start();
}

EndlessServer::EndlessServer(std::size_t size) {
  const auto serve = [size](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(size, "application/octet-stream",
                             [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // This holds 65536 bytes cycling 0123456789, built once and shared
                               // by every chunk.
                               static const std::string digits = [] {
                                 std::string text(1 << 16, '0');
                                 for (std::size_t i = 0; i < text.size(); ++i)
                                   text[i] = static_cast<char>('0' + i % 10);
                                 return text;
                               }();
                               // Starting at offset % 10 keeps each body byte equal to its offset
                               // mod 10. For example, offset 23 with length 100000 starts at '3'
                               // and sends min(100000, 65533) = 65533 bytes, and the provider is
                               // called again for the rest.
                               const std::size_t piece = std::min(length, digits.size() - offset % 10);
                               return sink.write(digits.data() + offset % 10, piece);
                             });
  };
  server_.server().Get(".*", serve);
  server_.server().Post(".*", serve);
  server_.start();
}

MemoryFigures memory_figures() {
  MemoryFigures figures;
  std::ifstream status("/proc/self/status");
  std::string key;
  // Reads token by token and takes the number after each wanted key; a key that never appears
  // leaves its field at zero.
  while (status >> key) {
    if (key == "VmRSS:") status >> figures.rss_kib;
    if (key == "VmHWM:") status >> figures.peak_kib;
  }
  return figures;
}

bool reset_memory_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.close();
  // Writing 5 to clear_refs asks Linux to reset the peak; the reset counts only if the new peak
  // lies within 1024 KiB of the present resident set.
  return static_cast<bool>(clear) && memory_figures().peak_kib <= memory_figures().rss_kib + 1024;
}

}  // namespace testing_support
