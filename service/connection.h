#pragma once
// One client connection as cpp-httplib's server reads and writes it, with the bounds the
// library itself does not keep: how many header bytes a request may have, how long a request
// may take to arrive whole, how long a write may stall, and a prompt end when the server stops.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

#include "service/server.h"

namespace service::detail {

class Connection final : public httplib::Stream {
 public:
  enum class Fault { none, header_too_large, too_slow, stopped };

  // Takes the socket over (non-blocking from here); closes it when destroyed.
  Connection(int fd, const Limits& limits, const std::atomic<bool>& stopping);
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Waits up to `wait` for the first byte of another request; false when the peer closed, the
  // wait ran out or the server is stopping.
  bool await_request(std::chrono::milliseconds wait);
  // Starts the clock and the header count of a new request.
  void begin_request();

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, std::size_t size) override;
  ssize_t write(const char* ptr, std::size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

  Fault fault() const { return fault_; }
  std::size_t written() const { return written_; }  // bytes sent for the current request
  // The request left bytes unread (a refused body): the connection cannot carry another.
  void set_must_close() { must_close_ = true; }
  bool must_close() const { return must_close_; }
  // Closes after reading (and dropping) what the peer still sends for a short while, so that
  // a refusal sent while it was still sending reaches it instead of a reset.
  void lingering_close();

 private:
  bool wait_for(short events, std::chrono::steady_clock::time_point until) const;

  int fd_;
  const Limits& limits_;
  const std::atomic<bool>& stopping_;
  char buffer_[16384];
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::chrono::steady_clock::time_point deadline_{};
  bool in_header_ = true;
  std::size_t header_count_ = 0;
  std::uint32_t last_four_ = 0;
  std::size_t written_ = 0;
  Fault fault_ = Fault::none;
  bool must_close_ = false;
};

}  // namespace service::detail
