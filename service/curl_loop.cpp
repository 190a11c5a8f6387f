/*
 * Runs libcurl's multi interface on a Boost.Asio io_context. on_socket makes or updates a Watch
 * for each socket libcurl names, and arm posts async read and write waits on it. on_timer turns
 * libcurl's timeout into timer_. Both paths end in act, which calls curl_multi_socket_action, then
 * reap, which hands finished transfers to their done callbacks. running_ maps each easy handle to
 * a Running that owns its net::Transfer; a Handle names that entry, so dropping it removes the
 * transfer without a callback. idle_timer_ ticks once a second while transfers run and gives up
 * those that stopped moving.
 */
#include "service/curl_loop.h"

#include <curl/curl.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>

namespace service::detail {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// One socket libcurl asked us to watch. The descriptor is only borrowed: libcurl opens and
// closes the socket, and tells us (CURL_POLL_REMOVE) before it closes it.
struct CurlLoop::Watch {
  // The stream_descriptor wraps the fd; the destructor cancels pending waits and release() hands
  // the fd back unclosed, so libcurl can close it itself.
  Watch(asio::io_context& io, int fd) : socket(fd), descriptor(io, fd) {}
  ~Watch() {
    boost::system::error_code ignored;
    descriptor.cancel(ignored);
    (void)descriptor.release();
  }
  int socket;
  asio::posix::stream_descriptor descriptor;
  // The last interest mask libcurl gave for this socket; handlers check it when they wake.
  int what = 0;  // CURL_POLL_IN / OUT / INOUT
  // Whether a wait of each kind is outstanding, so arm never stacks a second one.
  bool reading = false;
  bool writing = false;
  // Handlers hold weak references: expired means this Watch was destroyed, and a different pointer
  // means a new Watch for a reused fd number.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

struct CurlLoop::Running {
  std::unique_ptr<net::Transfer> transfer;
  std::function<void(net::Response)> done;
  int idle_ms = 0;
  // watch_idle compares moved() with mark on each tick and resets last_move when they differ.
  std::int64_t mark = -1;
  Clock::time_point last_move = Clock::now();
  bool held = false;  // paused by its hold(): not idle, only waiting for its reader
};

CurlLoop::CurlLoop(asio::io_context& io)
    : io_(io),
      timer_(std::make_unique<asio::steady_timer>(io)),
      idle_timer_(std::make_unique<asio::steady_timer>(io)) {}

CurlLoop::~CurlLoop() {
  // shutdown first removes every easy handle from the multi handle before it is cleaned up.
  shutdown();
  if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void CurlLoop::shutdown() {
  abort_all();
  // The null timers are the stop flag that start, on_socket, on_timer and watch_idle check.
  timer_.reset();
  idle_timer_.reset();
}

CurlLoop::Handle::~Handle() {
  // drop removes the transfer without calling done; after shutdown running_ is empty, so drop
  // finds nothing, but the loop itself must still exist.
  if (loop_) loop_->drop(easy_);
}

CurlLoop::Handle::Handle(Handle&& other) noexcept : loop_(other.loop_), easy_(other.easy_) {
  other.loop_ = nullptr;
  other.easy_ = nullptr;
}

CurlLoop::Handle& CurlLoop::Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    if (loop_) loop_->drop(easy_);
    loop_ = other.loop_;
    easy_ = other.easy_;
    other.loop_ = nullptr;
    other.easy_ = nullptr;
  }
  return *this;
}

void CurlLoop::Handle::resume() {
  if (!loop_) return;
  const auto found = loop_->running_.find(easy_);
  // Only a transfer still running and held is resumed; last_move restarts so the time spent
  // waiting for the reader is not counted as idle.
  if (found == loop_->running_.end() || !found->second->held) return;
  found->second->held = false;
  found->second->last_move = Clock::now();
  // libcurl hands over what it kept at once, through the sink, and expires the transfer's
  // timer so that the loop reads on.
  curl_easy_pause(static_cast<CURL*>(easy_), CURLPAUSE_CONT);
}

CurlLoop::Handle CurlLoop::start(net::Request request, std::function<void(net::Response)> done) {
  // After shutdown, done is called from within start with abandoned, and an empty Handle comes
  // back.
  if (!timer_) {
    net::Response stopped;
    stopped.error = net::FetchError::abandoned;
    stopped.error_detail = "the service is stopping";
    done(std::move(stopped));
    return {};
  }
  auto running = std::make_unique<Running>();
  Running* state = running.get();
  running->idle_ms = request.idle_timeout_ms;
  if (request.hold) {
    // The wrapper marks Running held when the request's hold says true; state stays valid because
    // Running is owned by unique_ptr and does not move with map changes.
    request.hold = [hold = std::move(request.hold), state] {
      const bool held = hold();
      if (held) state->held = true;
      return held;
    };
  }
  running->transfer = std::make_unique<net::Transfer>(std::move(request));
  void* easy = running->transfer->handle();
  if (!easy) {
    done(running->transfer->refusal());
    return {};
  }
  if (!multi_) {
    // The multi handle is made on the first start, with callbacks registered once; if init fails,
    // every start fails with the refusal below.
    multi_ = curl_multi_init();
    if (multi_) {
      CURLM* m = static_cast<CURLM*>(multi_);
      curl_multi_setopt(m, CURLMOPT_SOCKETFUNCTION, &CurlLoop::on_socket);
      curl_multi_setopt(m, CURLMOPT_SOCKETDATA, this);
      curl_multi_setopt(m, CURLMOPT_TIMERFUNCTION, &CurlLoop::on_timer);
      curl_multi_setopt(m, CURLMOPT_TIMERDATA, this);
    }
  }
  if (!multi_ || curl_multi_add_handle(static_cast<CURLM*>(multi_), static_cast<CURL*>(easy)) != CURLM_OK) {
    net::Response failed;
    failed.error = net::FetchError::failed;
    failed.error_detail = "libcurl refused the transfer";
    done(std::move(failed));
    return {};
  }
  // done is stored only after the add succeeded, so each failure path above calls done itself and
  // leaves nothing in running_.
  running->done = std::move(done);
  running_.emplace(easy, std::move(running));
  watch_idle();
  Handle handle;
  handle.loop_ = this;
  handle.easy_ = easy;
  return handle;
}

void CurlLoop::abort_all() {
  if (timer_) timer_->cancel();
  if (idle_timer_) idle_timer_->cancel();
  // Entries exist only after a successful add, so multi_ is set whenever this loop runs.
  for (auto& [easy, running] : running_)
    curl_multi_remove_handle(static_cast<CURLM*>(multi_), static_cast<CURL*>(easy));
  // Clearing destroys each Running without calling done; clearing watches_ cancels and releases
  // every descriptor.
  running_.clear();
  watches_.clear();
}

int CurlLoop::on_socket(void*, int socket, int what, void* self_pointer, void*) {
  auto* self = static_cast<CurlLoop*>(self_pointer);
  if (what == CURL_POLL_REMOVE) {
    // Erasing destroys the Watch, cancelling its waits and releasing the fd before libcurl closes
    // it.
    self->watches_.erase(socket);
    return 0;
  }
  // After shutdown, new interest is refused with -1.
  if (!self->timer_) return -1;
  auto found = self->watches_.find(socket);
  if (found == self->watches_.end()) {
    try {
      found = self->watches_.emplace(socket, std::make_unique<Watch>(self->io_, socket)).first;
    } catch (const std::exception&) {
      return -1;  // libcurl fails the transfer
    }
  }
  found->second->what = what;
  // arm adds only the missing waits; a wait for a direction no longer wanted stays posted, and its
  // handler drops the wake.
  self->arm(*found->second);
  return 0;
}

int CurlLoop::on_timer(void*, long timeout_ms, void* self_pointer) {
  auto* self = static_cast<CurlLoop*>(self_pointer);
  if (!self->timer_) return 0;
  if (timeout_ms < 0) {
    self->timer_->cancel();
    return 0;
  }
  // Never act from inside libcurl's own call: the wait, even of 0 ms, runs from the loop.
  self->timer_->expires_after(std::chrono::milliseconds(timeout_ms));
  self->timer_->async_wait([self](const boost::system::error_code& error) {
    if (!error) self->act(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

void CurlLoop::arm(Watch& watch) {
  const int socket = watch.socket;
  // The handler captures pending by reference into the Watch, so it may read it only after alive
  // shows the Watch still exists.
  auto wait = [&](asio::posix::stream_descriptor::wait_type type, bool& pending, int mask) {
    if (pending) return;
    pending = true;
    watch.descriptor.async_wait(type, [this, socket, mask, alive = std::weak_ptr<bool>(watch.alive),
                                       &pending](const boost::system::error_code& error) {
      if (alive.expired()) return;  // the socket went while waiting
      pending = false;
      // After a cancel or other error, pending is already cleared, so a later arm can post the
      // wait again.
      if (error) return;
      const auto found = watches_.find(socket);
      if (found == watches_.end()) return;
      // A wake for a direction libcurl no longer wants, such as a read after it switched to write,
      // is ignored.
      const bool still =
          (found->second->what & (mask == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT)) != 0;
      if (!still) return;
      // act may call on_socket and erase this Watch, so the map is searched again.
      act(socket, mask);
      // libcurl may have dropped the socket, or another may have its number now.
      const auto again = watches_.find(socket);
      // An expired alive locks to null and never equals the new Watch's pointer, so a reused fd
      // number is not re-armed from a stale wait.
      if (again != watches_.end() && again->second->alive.get() == alive.lock().get()) arm(*again->second);
    });
  };
  if (watch.what & CURL_POLL_IN)
    wait(asio::posix::stream_descriptor::wait_read, watch.reading, CURL_CSELECT_IN);
  if (watch.what & CURL_POLL_OUT)
    wait(asio::posix::stream_descriptor::wait_write, watch.writing, CURL_CSELECT_OUT);
}

void CurlLoop::act(int socket, int mask) {
  if (!multi_) return;
  int running = 0;
  curl_multi_socket_action(static_cast<CURLM*>(multi_), socket, mask, &running);
  reap();
}

void CurlLoop::reap() {
  int queued = 0;
  // Each entry leaves running_ before done runs, so a done that drops its Handle finds nothing to
  // drop, and messages for dropped handles are skipped.
  while (CURLMsg* message = curl_multi_info_read(static_cast<CURLM*>(multi_), &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    void* easy = message->easy_handle;
    const CURLcode result = message->data.result;
    const auto found = running_.find(easy);
    if (found == running_.end()) continue;
    std::unique_ptr<Running> running = std::move(found->second);
    running_.erase(found);
    curl_multi_remove_handle(static_cast<CURLM*>(multi_), static_cast<CURL*>(easy));
    net::Response response = running->transfer->finish(result);
    if (running->done) running->done(std::move(response));
  }
}

void CurlLoop::drop(void* easy) {
  const auto found = running_.find(easy);
  if (found == running_.end()) return;
  curl_multi_remove_handle(static_cast<CURLM*>(multi_), static_cast<CURL*>(easy));
  running_.erase(found);
}

// Once a second: a transfer that is connected, not held for its reader, and moved no byte for
// its idle limit is given up, as net::fetch gives it up.
void CurlLoop::watch_idle() {
  // The tick is armed once at a time and stops re-arming when running_ empties; the next start
  // arms it again.
  if (idle_armed_ || running_.empty() || !idle_timer_) return;
  idle_armed_ = true;
  idle_timer_->expires_after(std::chrono::seconds(1));
  idle_timer_->async_wait([this](const boost::system::error_code& error) {
    idle_armed_ = false;
    if (error) return;
    const auto now = Clock::now();
    std::vector<void*> expired;
    for (auto& [easy, running] : running_) {
      const std::int64_t mark = running->transfer->moved();
      // Moving, held or not yet connected restarts the clock, so connect time and time waiting for
      // the reader never count as idle.
      if (mark != running->mark || running->held || !running->transfer->connected()) {
        running->mark = mark;
        running->last_move = now;
      } else if (running->idle_ms > 0 &&
                 now - running->last_move > std::chrono::milliseconds(running->idle_ms)) {
        expired.push_back(easy);
      }
    }
    // Expired transfers are collected first because erasing inside the loop would break it; each
    // is looked up again in case an earlier done dropped it.
    for (void* easy : expired) {
      const auto found = running_.find(easy);
      if (found == running_.end()) continue;
      std::unique_ptr<Running> running = std::move(found->second);
      running_.erase(found);
      curl_multi_remove_handle(static_cast<CURLM*>(multi_), static_cast<CURL*>(easy));
      net::Response response = running->transfer->time_out(running->idle_ms);
      if (running->done) running->done(std::move(response));
    }
    watch_idle();
  });
}

}  // namespace service::detail
