/*
 * Implements Connection, an httplib::Stream over one non-blocking socket. read fills a 16 KiB
 * buffer with recv and hands it out piecewise, counting header bytes up to the empty line. It
 * fails with a Fault when the header bound, the request deadline or a stop is reached. write sends
 * every byte, waiting while the socket is full and failing once no byte moves for write_time. Both
 * waits go through wait_for, which polls in slices of at most 100 ms so a stop is seen promptly.
 * begin_request must precede each request so its deadline and header count restart.
 */
#include "service/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace service::detail {
namespace {

using Clock = std::chrono::steady_clock;
// How often a wait looks at the stop flag.
constexpr std::chrono::milliseconds kSlice{100};

// For a family other than IPv4 or IPv6, ip becomes empty text and port keeps the caller's value.
void address_of(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  }
  ip = text;
}

}  // namespace

// limits and stopping are held by reference, so both must outlive the Connection.
Connection::Connection(int fd, const Limits& limits, const std::atomic<bool>& stopping)
    : fd_(fd), limits_(limits), stopping_(stopping) {
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  // Replies are small and whole; waiting to coalesce them only adds latency.
  int yes = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

// Returns false on a stop, a passed deadline or a poll error other than EINTR, which simply loops.
bool Connection::wait_for(short events, Clock::time_point until) const {
  for (;;) {
    if (stopping_) return false;
    const auto now = Clock::now();
    if (now >= until) return false;
    const auto slice = std::min<Clock::duration>(until - now, kSlice);
    pollfd entry{.fd = fd_, .events = events, .revents = 0};
    const int ready =
        ::poll(&entry, 1,
               static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(slice).count()) + 1);
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0) return true;  // readable, writable, or an error the next call reports
  }
}

bool Connection::await_request(std::chrono::milliseconds wait) {
  // Bytes already buffered, such as a pipelined request read with the last one, count as a request
  // waiting.
  if (pos_ < end_) return true;
  // A zero wait is one non-blocking poll, which does not look at the stop flag.
  if (wait.count() == 0) {
    pollfd entry{.fd = fd_, .events = POLLIN, .revents = 0};
    return ::poll(&entry, 1, 0) > 0;
  }
  return wait_for(POLLIN, Clock::now() + wait);
}

// pos_ and end_ are left alone so bytes of this request read earlier are kept; must_close_ is not
// reset either.
void Connection::begin_request() {
  deadline_ = Clock::now() + limits_.request_time;
  in_header_ = true;
  header_count_ = 0;
  last_four_ = 0;
  written_ = 0;
  fault_ = Fault::none;
}

bool Connection::is_readable() const {
  // Before the first begin_request, deadline_ is the clock's epoch, so wait_for returns false at
  // once.
  return pos_ < end_ || wait_for(POLLIN, deadline_);
}

bool Connection::is_writable() const {
  // The library asks before every piece it writes; write() itself waits out a full buffer, so
  // only a stop or a dead peer need saying here, and a poll per piece would cost the relay.
  if (stopping_) return false;
  pollfd entry{.fd = fd_, .events = 0, .revents = 0};
  // A poll with no events still reports POLLERR, POLLHUP and POLLNVAL; nothing reported, or none
  // of those, means writable.
  return ::poll(&entry, 1, 0) == 0 || (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

ssize_t Connection::read(char* ptr, std::size_t size) {
  if (size == 0) return 0;
  while (pos_ == end_) {
    if (stopping_) {
      fault_ = Fault::stopped;
      return -1;
    }
    // recv runs only when the buffer is used up, and refills it from the start.
    const ssize_t got = ::recv(fd_, buffer_, sizeof buffer_, 0);
    if (got > 0) {
      pos_ = 0;
      end_ = static_cast<std::size_t>(got);
      break;
    }
    // A peer that closed gives 0, end of stream, and no Fault.
    if (got == 0) return 0;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    if (!wait_for(POLLIN, deadline_)) {
      if (!stopping_)
        fault_ = Fault::too_slow;
      else
        fault_ = Fault::stopped;
      return -1;
    }
  }
  std::size_t n = std::min(size, end_ - pos_);
  if (in_header_) {
    // The header ends at the first empty line; count what comes before it.
    for (std::size_t i = 0; i < n; ++i) {
      last_four_ = (last_four_ << 8) | static_cast<unsigned char>(buffer_[pos_ + i]);
      // The count is checked per byte, so a header of exactly header_bytes passes and the next
      // byte fails; on failure pos_ does not advance.
      if (++header_count_ > limits_.header_bytes) {
        fault_ = Fault::header_too_large;
        return -1;
      }
      if (last_four_ == 0x0D0A0D0A) {
        in_header_ = false;
        // The read stops just after the empty line, so body bytes come out in a later call with
        // in_header_ false and are not counted.
        n = i + 1;
        break;
      }
    }
  }
  std::memcpy(ptr, buffer_ + pos_, n);
  pos_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t Connection::write(const char* ptr, std::size_t size) {
  std::size_t done = 0;
  // The stall clock restarts on every byte sent, so a slow but steady peer may take longer than
  // write_time in total; only a gap that long fails.
  auto stalled_until = Clock::now() + limits_.write_time;
  while (done < size) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
    const ssize_t sent = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      stalled_until = Clock::now() + limits_.write_time;
      continue;
    }
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    if (!wait_for(POLLOUT, stalled_until)) return -1;
  }
  // written_ grows only by whole writes; a write that fails midway adds nothing, though part of it
  // was sent.
  written_ += size;
  return static_cast<ssize_t>(size);
}

void Connection::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // If getpeername fails, ip and port keep what the caller passed in.
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) address_of(address, ip, port);
}

void Connection::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) address_of(address, ip, port);
}

void Connection::lingering_close() {
  ::shutdown(fd_, SHUT_WR);
  // The linger ends after 1 second, after 4 MiB (4 << 20 bytes) dropped, when the peer closes, on
  // a read error, or on a stop, since wait_for checks the flag.
  const auto until = Clock::now() + std::chrono::milliseconds(1000);
  std::size_t dropped = 0;
  char sink[16384];
  while (dropped < (std::size_t{4} << 20) && wait_for(POLLIN, until)) {
    const ssize_t got = ::recv(fd_, sink, sizeof sink, 0);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      break;
    }
    dropped += static_cast<std::size_t>(got);
  }
  ::close(fd_);
  // Setting -1 keeps the destructor from closing the descriptor a second time.
  fd_ = -1;
}

}  // namespace service::detail
