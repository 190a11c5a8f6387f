/*
 * Runs the proxy. One acceptor thread waits on the listening socket, and each accepted client gets
 * its own thread, kept in a list. That thread reads the request head, checks the target host with
 * the caller's HostCheck, and connects to the local TLS or plain port. It then copies bytes both
 * ways. stop() writes once to an eventfd that every poll watches; nothing reads it back, so it
 * stays readable and wakes the acceptor and each tunnel, after which stop() joins them all.
 */
#include "tools/sitesim/proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace sitesim {
namespace {

// Bounds: a client that never finishes its request head, or a tunnel left idle, is dropped.
constexpr int kHeadTimeoutMs = 10000;
constexpr int kIdleTimeoutMs = 60000;
constexpr std::size_t kMaxHead = 32 * 1024;
constexpr std::size_t kMaxConnections = 256;

// Owns one descriptor and closes it on destruction or reset; a move leaves the source at -1, so
// each descriptor is closed once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE; a
    // partial send loops with the remaining bytes.
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// A tunnel forwards whatever arrives at once; holding small pieces back only adds latency.
void no_delay(int fd) {
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

Fd connect_local(int port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  no_delay(fd.get());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "host:port" of a CONNECT target, or the authority of "scheme://authority/…".
std::pair<std::string, int> split_authority(std::string_view authority, int default_port) {
  int port = default_port;
  std::string_view host = authority;
  // A bracketed host is returned unsplit and unlowered, with the default port.
  if (!host.empty() && host.front() == '[') return {std::string(host), port};  // no IPv6 hosts here
  auto colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    // A colon means an explicit port: a non-digit yields an empty host, which callers reject, and
    // an empty port gives 0. Example: "Host.Test:443" gives {"host.test", 443}.
    port = 0;
    for (char c : host.substr(colon + 1)) {
      if (!std::isdigit(static_cast<unsigned char>(c)) || port > 65535) return {"", 0};
      port = port * 10 + (c - '0');
    }
    host = host.substr(0, colon);
  }
  return {lower(host), port};
}

}  // namespace

struct Proxy::Impl {
  Fd listener{};
  Fd wake{};  // an eventfd every poll watches; written once at stop
  int port = 0;
  int tls_port = 0;
  int plain_port = 0;
  HostCheck known_host{};
  std::thread acceptor{};
  std::mutex mutex{};
  // List elements never move, so each connection thread can hold a reference to its own entry and
  // set done when serve returns.
  struct Connection {
    std::thread thread{};
    std::atomic<bool> done{false};
  };
  std::list<Connection> connections{};

  bool stopping() const {
    pollfd probe{wake.get(), POLLIN, 0};
    return ::poll(&probe, 1, 0) > 0;
  }

  // Waits until `fd` is readable or the proxy stops; false on stop or timeout.
  bool wait_readable(int fd, int timeout_ms) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake.get(), POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) <= 0) return false;
    // The wake descriptor wins when both are ready, so stopping is noticed even with data waiting.
    return !(fds[1].revents & POLLIN);
  }

  void accept_loop() {
    while (true) {
      if (!wait_readable(listener.get(), -1)) return;
      Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) continue;
      no_delay(client.get());
      std::lock_guard lock(mutex);
      // Finished connections are joined and removed before counting, so only live ones count
      // against kMaxConnections; a refused client is closed as `client` leaves scope.
      reap_locked();
      if (connections.size() >= kMaxConnections) continue;  // dropped: the bound holds
      auto& connection = connections.emplace_back();
      connection.thread = std::thread([this, &connection, fd = std::move(client)]() mutable {
        serve(std::move(fd));
        connection.done = true;
      });
    }
  }

  void reap_locked() {
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->done) {
        it->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }

  void answer(int fd, std::string_view status_line) {
    send_all(fd, std::string(status_line) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }

  void serve(Fd client) {
    std::string head;
    std::size_t end = std::string::npos;
    char buffer[16384];
    // Reads until the blank line that ends the head. The size check runs before each read, so a
    // head can pass kMaxHead by up to one buffer before the client is dropped without an answer.
    while (end == std::string::npos) {
      if (head.size() > kMaxHead || !wait_readable(client.get(), kHeadTimeoutMs)) return;
      ssize_t got = ::recv(client.get(), buffer, sizeof buffer, 0);
      if (got <= 0) return;
      head.append(buffer, static_cast<std::size_t>(got));
      end = head.find("\r\n\r\n");
    }
    auto line_end = head.find("\r\n");
    std::string_view line(head.data(), line_end);
    auto first_space = line.find(' ');
    auto second_space = line.find(' ', first_space + 1);
    if (first_space == std::string_view::npos || second_space == std::string_view::npos)
      return answer(client.get(), "HTTP/1.1 400 Bad Request");
    std::string_view method = line.substr(0, first_space);
    std::string_view target = line.substr(first_space + 1, second_space - first_space - 1);

    Fd upstream;
    if (method == "CONNECT") {
      auto [host, port] = split_authority(target, 443);
      // Only ports 443 and 80 of a known host are tunnelled: 443 goes to the TLS server, 80 to the
      // plain one.
      if (host.empty() || !known_host(host) || (port != 443 && port != 80))
        return answer(client.get(), "HTTP/1.1 502 Bad Gateway");
      upstream = connect_local(port == 443 ? tls_port : plain_port);
      if (!upstream) return answer(client.get(), "HTTP/1.1 502 Bad Gateway");
      if (!send_all(client.get(), "HTTP/1.1 200 Connection established\r\n\r\n")) return;
      // Bytes the client sent after the head in the same reads are already in `head`, and they are
      // passed on first.
      if (!send_all(upstream.get(), std::string_view(head).substr(end + 4))) return;
    } else {
      std::string_view scheme = "http://";
      if (target.size() < scheme.size() || lower(target.substr(0, scheme.size())) != scheme)
        return answer(client.get(), "HTTP/1.1 400 Bad Request");
      auto authority = target.substr(scheme.size());
      authority = authority.substr(0, authority.find_first_of("/?#"));
      auto [host, port] = split_authority(authority, 80);
      if (host.empty() || !known_host(host) || port != 80)
        return answer(client.get(), "HTTP/1.1 502 Bad Gateway");
      upstream = connect_local(plain_port);
      // The whole head goes upstream unchanged, including any body bytes read with it; the plain
      // server reads the host from the absolute target.
      if (!upstream || !send_all(upstream.get(), head))
        return answer(client.get(), "HTTP/1.1 502 Bad Gateway");
    }
    splice(client.get(), upstream.get());
  }

  // Copies both ways until both sides have finished, the tunnel idles too long, or stop.
  void splice(int a, int b) {
    bool open[2] = {true, true};  // a→b, b→a
    char buffer[32768];
    while (open[0] || open[1]) {
      pollfd fds[3] = {{a, static_cast<short>(open[0] ? POLLIN : 0), 0},
                       {b, static_cast<short>(open[1] ? POLLIN : 0), 0},
                       {wake.get(), POLLIN, 0}};
      // An idle spell of kIdleTimeoutMs, a poll error or the wake event ends the tunnel; both
      // sockets then close as their Fd owners leave scope in serve.
      if (::poll(fds, 3, kIdleTimeoutMs) <= 0 || (fds[2].revents & POLLIN)) return;
      for (int side = 0; side < 2; ++side) {
        // POLLHUP and POLLERR are handled too, so recv reports the end or the error on that side.
        if (!open[side] || !(fds[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        int from = side == 0 ? a : b;
        int to = side == 0 ? b : a;
        ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
        // End of stream on one side half-closes the other with SHUT_WR and keeps the opposite
        // direction running; a receive error ends the whole tunnel.
        if (got <= 0) {
          open[side] = false;
          ::shutdown(to, SHUT_WR);
          if (got < 0) return;
          continue;
        }
        if (!send_all(to, std::string_view(buffer, static_cast<std::size_t>(got)))) return;
      }
    }
  }
};

Proxy::Proxy() : impl_(std::make_unique<Impl>()) {}
Proxy::~Proxy() {
  stop();
}

void Proxy::start(int port, int tls_port, int plain_port, HostCheck known_host) {
  if (impl_->listener) throw std::logic_error("proxy already running");
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  Fd wake(::eventfd(0, EFD_CLOEXEC));
  if (!listener || !wake) throw std::runtime_error("proxy: no socket");
  int yes = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 128) != 0)
    throw std::runtime_error("proxy: cannot bind 127.0.0.1:" + std::to_string(port));
  // With port 0 the kernel picks a free port, which is read back here for port().
  socklen_t length = sizeof address;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
  impl_->port = ntohs(address.sin_port);
  impl_->tls_port = tls_port;
  impl_->plain_port = plain_port;
  impl_->known_host = std::move(known_host);
  impl_->listener = std::move(listener);
  impl_->wake = std::move(wake);
  // The acceptor holds the raw Impl pointer; stop() joins it before Impl can go away, and the
  // destructor calls stop().
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

void Proxy::stop() {
  if (!impl_->listener) return;
  std::uint64_t one = 1;
  // One write is enough: the count stays nonzero, so every current and later poll on the wake
  // descriptor sees it as readable.
  [[maybe_unused]] auto written = ::write(impl_->wake.get(), &one, sizeof one);
  impl_->acceptor.join();
  {
    std::lock_guard lock(impl_->mutex);
    // These are joined after the acceptor, so the list no longer grows while it is walked.
    for (auto& connection : impl_->connections)
      connection.thread.join();
    impl_->connections.clear();
  }
  impl_->listener.reset();
  impl_->wake.reset();
}

int Proxy::port() const {
  return impl_->port;
}

}  // namespace sitesim
