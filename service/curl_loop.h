#pragma once
// libcurl's multi interface driven by the server's event loop: its sockets are watched by the
// loop, its timer is a loop timer, so a thousand transfers cost no thread. Each transfer is set
// up by net::Transfer, exactly as net::fetch sets up its own (proxy, trust, time-outs).
// Everything here runs on the loop's one thread.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <map>
#include <memory>

#include "net/fetch.h"

namespace service::detail {

class CurlLoop {
 public:
  explicit CurlLoop(boost::asio::io_context& io);
  ~CurlLoop();
  CurlLoop(const CurlLoop&) = delete;
  CurlLoop& operator=(const CurlLoop&) = delete;

  // One running transfer. Dropping it ends the transfer; `done` is then never called.
  class Handle {
   public:
    Handle() = default;
    ~Handle();
    Handle(Handle&& other) noexcept;
    Handle& operator=(Handle&& other) noexcept;
    explicit operator bool() const { return loop_ != nullptr; }
    // After the request's hold() said true: hands the transfer its bytes again.
    void resume();

   private:
    friend class CurlLoop;
    CurlLoop* loop_ = nullptr;
    void* easy_ = nullptr;
  };

  // Starts `request`; `done` gets what net::fetch would have returned, on the loop, unless the
  // handle was dropped first. A request that cannot be made calls `done` from within start().
  Handle start(net::Request request, std::function<void(net::Response)> done);

  // Ends every transfer at once (the server is stopping); none of their `done` is called.
  void abort_all();
  // abort_all(), and lets go of everything bound to the loop: call it before the io_context
  // goes. Handles dropped afterwards do nothing.
  void shutdown();

 private:
  struct Watch;
  struct Running;
  static int on_socket(void* easy, int socket, int what, void* self, void* watch);
  static int on_timer(void* multi, long timeout_ms, void* self);
  void arm(Watch& watch);
  void act(int socket, int mask);
  void reap();
  void drop(void* easy);
  void watch_idle();

  boost::asio::io_context& io_;
  void* multi_ = nullptr;
  std::unique_ptr<boost::asio::steady_timer> timer_;
  std::unique_ptr<boost::asio::steady_timer> idle_timer_;
  bool idle_armed_ = false;
  std::map<int, std::unique_ptr<Watch>> watches_;
  std::map<void*, std::unique_ptr<Running>> running_;
};

}  // namespace service::detail
