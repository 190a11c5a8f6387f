#pragma once
// The service on 127.0.0.1 (a free port) with the nine made-up sites, and small clients for it:
// the front page's cookie, the program's signed POST, the JSON API, raw bytes on a socket.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "net/codepage.h"
#include "net/decode.h"
#include "service/form.h"
#include "service/server.h"
#include "tests/service/memory_site.h"

namespace testing_support {

// A socket to 127.0.0.1:port; -1 when the connection fails.
inline int connect_local(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A socket to the service from another loopback address (127.0.0.N), as another client; -1 when
// the connection fails. `receive_buffer` > 0 bounds what the kernel takes in for a client that
// does not read.
inline int connect_from(const char* address, int port, int receive_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<std::uint16_t>(port));
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the peer sends until it closes or `timeout` passes.
inline std::string read_all(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  std::string out;
  const auto until = std::chrono::steady_clock::now() + timeout;
  char buffer[8192];
  while (std::chrono::steady_clock::now() < until) {
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&entry, 1, 50) <= 0) continue;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

// Sends all of `bytes`; false when the peer stopped taking them.
inline bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// The status code of a raw response ("HTTP/1.1 431 ..." -> 431); 0 when there is none.
inline int raw_status(const std::string& response) {
  if (response.size() < 12 || response.compare(0, 5, "HTTP/") != 0) return 0;
  return std::atoi(response.c_str() + 9);
}

// What the peer sends up to the end of a response head ("\r\n\r\n" included), or all it sent
// when it closes or `timeout` passes first.
inline std::string read_head(int fd, std::chrono::milliseconds timeout) {
  std::string out;
  const auto until = std::chrono::steady_clock::now() + timeout;
  char byte = 0;
  while (out.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&entry, 1, 50) <= 0) continue;
    if (::recv(fd, &byte, 1, 0) <= 0) break;
    out += byte;
  }
  return out;
}

// The value of header `name` (any letter case) in a raw response's head; empty when absent.
inline std::string raw_header(const std::string& response, std::string_view name) {
  const std::string head = response.substr(0, response.find("\r\n\r\n"));
  std::size_t line = head.find("\r\n");
  while (line != std::string::npos) {
    line += 2;
    const std::size_t end = std::min(head.find("\r\n", line), head.size());
    const std::size_t colon = head.find(':', line);
    if (colon < end && colon - line == name.size() &&
        std::equal(name.begin(), name.end(), head.begin() + static_cast<std::ptrdiff_t>(line),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      std::size_t value = colon + 1;
      while (value < end && head[value] == ' ')
        ++value;
      return head.substr(value, end - value);
    }
    line = end == head.size() ? std::string::npos : end;
  }
  return {};
}

inline std::string raw_body_of(const std::string& response) {
  const std::size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

class ServiceServerTest : public ::testing::Test {
 protected:
  ServiceServerTest() {
    NineSites made = nine_memory_sites();
    sites = made.sites;
    registry = std::move(made.registry);
  }
  ~ServiceServerTest() override {
    if (server) server->stop();
  }

  void start(service::ServerOptions options = {}) {
    options.host = "127.0.0.1";
    options.port = 0;
    options.log = [this](std::string_view line) {
      std::lock_guard lock(log_mutex);
      log_lines.emplace_back(line);
    };
    server = std::make_unique<service::Server>(std::move(registry), std::move(options));
    server->start();
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", server->port());
    c.set_read_timeout(20, 0);
    c.set_decompress(false);
    return c;
  }

  // "vp_session=..." from the front page's Set-Cookie.
  std::string session_cookie() const {
    auto reply = client().Get("/");
    if (!reply) return {};
    const std::string set_cookie = reply->get_header_value("Set-Cookie");
    return set_cookie.substr(0, set_cookie.find(';'));
  }

  // The program's POST for a UTF-8 link, with a live cookie unless told otherwise.
  httplib::Result post_link(const std::string& path, const std::string& link_utf8,
                            const std::string& cookie) const {
    httplib::Headers headers = {{"Accept-Encoding", "gzip, deflate"}};
    if (!cookie.empty()) headers.emplace("Cookie", cookie);
    return client().Post(path.c_str(), headers,
                         service::sign_form(net::utf8_to_gbk_text(link_utf8), "123456789"),
                         "application/x-www-form-urlencoded; charset=UTF-8");
  }

  // A gzip reply body as JSON; discarded JSON when it is not gzip or not JSON.
  static nlohmann::json gunzip_json(const std::string& body) {
    const net::Bytes plain = net::gzip_decode(net::Bytes(body.begin(), body.end()));
    return nlohmann::json::parse(std::string(plain.begin(), plain.end()), nullptr, false);
  }

  std::vector<std::string> logged() {
    std::lock_guard lock(log_mutex);
    return log_lines;
  }

  service::Registry registry;
  std::vector<const MemorySite*> sites;
  std::unique_ptr<service::Server> server;
  std::mutex log_mutex;
  std::vector<std::string> log_lines;
};

}  // namespace testing_support
