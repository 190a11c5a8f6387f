// The simulator's proxy facing bad clients: a clear answer to a malformed request, and a bound
// on a request head that never ends.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "tools/sitesim/simulator.h"

namespace sitesim {
namespace {

// Sends `request` to 127.0.0.1:`port` and reads until the server closes (or 10 s pass).
std::string exchange(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    ssize_t got;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
      reply.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return reply;
}

TEST(SitesimProxy, AnswersMalformedRequestsAndDropsEndlessHeads) {
  Simulator sim;
  sim.start();
  struct Case {
    std::string name;
    std::string request;
    std::string reply_starts;  // empty: closed without a reply
  } cases[] = {
      {"no target", "GARBAGE\r\n\r\n", "HTTP/1.1 400"},
      {"origin-form target", "GET /index.html HTTP/1.1\r\nHost: v.douyin.com\r\n\r\n", "HTTP/1.1 400"},
      {"CONNECT to an unknown host", "CONNECT www.example.com:443 HTTP/1.1\r\n\r\n", "HTTP/1.1 502"},
      {"CONNECT with a bad port", "CONNECT v.douyin.com:99999 HTTP/1.1\r\n\r\n", "HTTP/1.1 502"},
      {"absolute URI to another port", "GET http://music.163.com:8080/ HTTP/1.1\r\n\r\n", "HTTP/1.1 502"},
      {"head past 32 KiB", "GET http://music.163.com/" + std::string(40000, 'a'), ""},
      {"plain request",
       "GET http://music.163.com/mv?id=10958064 HTTP/1.1\r\nHost: music.163.com\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reply = exchange(sim.proxy_port(), c.request);
    if (c.reply_starts.empty()) {
      EXPECT_EQ(reply, "");
    } else {
      EXPECT_EQ(reply.rfind(c.reply_starts, 0), 0u) << reply.substr(0, 80);
    }
  }
  sim.stop();
}

}  // namespace
}  // namespace sitesim
