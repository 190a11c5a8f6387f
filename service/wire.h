#pragma once
// What the server and the relay share on the wire: writing a Reply with Beast, and waking a
// coroutine from a callback on the same loop.

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>
#include <optional>

#include "service/service.h"

namespace service::detail {

// Writes `reply` as an HTTP/1.x response; false when the client could not take it in `time`.
// `body` false: the head alone (a HEAD request).
boost::asio::awaitable<bool> write_reply(boost::beast::tcp_stream& stream, const Reply& reply,
                                         unsigned version, bool keep_alive, std::chrono::milliseconds time,
                                         bool body = true);

// A wake-up call for one coroutine on the loop's thread: notify() before wait() is not lost.
class Signal {
 public:
  explicit Signal(boost::asio::any_io_executor executor) : timer_(executor) {}
  void notify() {
    raised_ = true;
    timer_.cancel();
  }
  // Returns once notified, or at `until`.
  boost::asio::awaitable<void> wait(
      std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);

 private:
  boost::asio::steady_timer timer_;
  bool raised_ = false;
};

}  // namespace service::detail
