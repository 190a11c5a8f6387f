#include "service/server.h"

#include <sys/socket.h>

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "service/curl_loop.h"
#include "service/errors.h"
#include "service/limits.h"
#include "service/registry.h"
#include "service/relay.h"
#include "service/wire.h"

namespace service {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using detail::Signal;

// What a connection past the caps gets before it is closed.
Reply busy_reply() {
  Reply reply{.status = 503,
              .content_type = "application/json; charset=utf-8",
              .body = R"({"code":503,"msg":"服务繁忙，请稍后再试","data":{}})",
              .headers = {{"Retry-After", "1"}}};
  reply.note = "busy";
  return reply;
}

// Threads that run resolutions, with a bounded queue in front of them.
class ResolutionPool {
 public:
  ResolutionPool(std::size_t threads, std::size_t waiting) : waiting_(waiting) {
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i)
      threads_.emplace_back([this] { work(); });
  }
  ~ResolutionPool() { stop(); }
  ResolutionPool(const ResolutionPool&) = delete;
  ResolutionPool& operator=(const ResolutionPool&) = delete;

  // False when the queue is full.
  bool submit(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (done_ || jobs_.size() >= waiting_) return false;
    jobs_.push_back(std::move(job));
    ready_.notify_one();
    return true;
  }

  // Runs what is queued (each job sees the server stopping and gives up at once) and joins.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (done_ && threads_.empty()) return;
      done_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_)
      thread.join();
    threads_.clear();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return done_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::size_t waiting_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool done_ = false;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path as routes and the log see it: %XX decoded, anything else as sent.
std::string decode_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      const int high = hex_value(path[i + 1]);
      const int low = hex_value(path[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += path[i];
  }
  return out;
}

// "bytes=0-99", "bytes=-5", "bytes=1-2, 4-": what a Range header may hold at all. Ranges on
// anything but the relay are ignored, but one that is not even well formed is refused (416).
bool well_formed_ranges(std::string_view header) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return false;
  header.remove_prefix(kUnit.size());
  while (true) {
    while (!header.empty() && header.front() == ' ')
      header.remove_prefix(1);
    const std::size_t comma = header.find(',');
    std::string_view one = header.substr(0, comma);
    while (!one.empty() && one.back() == ' ')
      one.remove_suffix(1);
    const std::size_t dash = one.find('-');
    if (dash == std::string_view::npos) return false;
    const std::string_view first = one.substr(0, dash);
    const std::string_view last = one.substr(dash + 1);
    auto digits = [](std::string_view text) {
      return text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if ((first.empty() && last.empty()) || !digits(first) || !digits(last)) return false;
    if (comma == std::string_view::npos) return true;
    header.remove_prefix(comma + 1);
  }
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool token_path(std::string_view token) {
  if (token.empty()) return false;
  for (const char c : token) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string host_port(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// "name.example", "name.example:80", "NAME.Example." and the like.
bool under_reserved_example(std::string_view host_header) {
  std::string host = link_host("http://" + std::string(host_header));
  if (!host.empty() && host.back() == '.') host.pop_back();
  return host_in_domain(host, "example");
}

// One resolution between the loop and the pool.
struct JobState {
  explicit JobState(asio::any_io_executor executor) : signal(executor) {}
  Signal signal;
  std::atomic<bool> gone{false};  // the client closed its connection
  std::optional<Reply> reply{};
  bool watching = false;
};

// What one request came to, for the log and the connection.
// A request as its log line names it.
struct Line {
  std::string method;
  std::string path;
  Clock::time_point began;
};

// A deadline on reading a request that leaves the connection open, so that the refusal can still
// be written (the stream's own expiry closes the socket).
class ReadDeadline {
 public:
  ReadDeadline(tcp::socket& socket, Clock::duration after)
      : state_(std::make_shared<State>(socket.get_executor())) {
    state_->timer.expires_after(after);
    state_->timer.async_wait([state = state_, &socket](const beast::error_code& error) {
      if (error || state->over) return;
      state->expired = true;
      beast::error_code ignored;
      socket.cancel(ignored);
    });
  }
  ~ReadDeadline() {
    state_->over = true;
    state_->timer.cancel();
  }
  ReadDeadline(const ReadDeadline&) = delete;
  ReadDeadline& operator=(const ReadDeadline&) = delete;
  bool expired() const { return state_->expired; }

 private:
  struct State {
    explicit State(asio::any_io_executor executor) : timer(executor) {}
    asio::steady_timer timer;
    bool expired = false;
    bool over = false;
  };
  std::shared_ptr<State> state_;
};

struct Served {
  int status = 0;
  std::string note{};
  bool keep = false;
  bool logged = false;
};

}  // namespace

std::string log_escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7e || byte == '\\') {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

std::string log_path(std::string_view path) {
  constexpr std::string_view kRelay = "/relay/";
  constexpr std::size_t kShown = 8;
  if (!path.starts_with(kRelay) || path.size() <= kRelay.size() + kShown) return log_escape(path);
  return log_escape(path.substr(0, kRelay.size() + kShown)) + "…";
}

struct Server::Impl {
  Impl(Registry registry, ServerOptions options_in, std::unique_ptr<Upstream> upstream)
      : options(std::move(options_in)),
        service(std::move(registry),
                upstream ? std::move(upstream) : std::make_unique<NetUpstream>(options.upstream),
                options.service),
        pacer(options.upstream.pace) {}

  // --- connections -------------------------------------------------------------------------

  asio::awaitable<void> accept_loop() {
    for (;;) {
      beast::error_code error;
      tcp::socket socket = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, error));
      if (stopping) co_return;
      if (error) {
        if (error == asio::error::operation_aborted) co_return;
        // Out of descriptors and the like: let a moment pass instead of spinning.
        asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
        continue;
      }
      socket.set_option(tcp::no_delay(true), error);
      asio::co_spawn(*io, serve(std::move(socket)), asio::detached);
    }
  }

  // Keeps the counts of open connections, and the set stop() closes.
  struct Counted {
    Counted(Impl& impl, std::string client, tcp::socket* socket)
        : impl(impl), client(std::move(client)), socket(socket) {
      ++impl.open;
      ++impl.per_client[this->client];
      impl.sockets.insert(socket);
    }
    ~Counted() {
      --impl.open;
      if (--impl.per_client[client] == 0) impl.per_client.erase(client);
      impl.sockets.erase(socket);
    }
    Impl& impl;
    std::string client;
    tcp::socket* socket;
  };

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::error_code error;
    const tcp::endpoint remote = socket.remote_endpoint(error);
    if (error) co_return;
    const std::string client = remote.address().to_string();
    const auto found = per_client.find(client);
    const std::size_t from_client = found == per_client.end() ? 0 : found->second;
    if (open >= options.limits.connections || from_client >= options.limits.connections_per_client) {
      beast::tcp_stream refused(std::move(socket));
      const Reply reply = busy_reply();
      log("-", "-", reply.status, "too many connections from " + client, Clock::now());
      if (co_await detail::write_reply(refused, reply, 11, false, std::chrono::milliseconds(1000)))
        co_await close_gently(refused);
      co_return;
    }
    beast::tcp_stream stream(std::move(socket));
    Counted counted(*this, client, &stream.socket());
    beast::flat_buffer buffer;
    for (std::size_t served = 0; !stopping; ++served) {
      const bool last = served + 1 >= options.limits.requests_per_connection;
      if (!co_await one_request(stream, buffer, client, last)) break;
    }
    if (!stopping) co_await close_gently(stream);
  }

  // Closes after reading (and dropping) what the peer still sends for a short while, so that a
  // refusal sent while it was still sending reaches it instead of a reset.
  asio::awaitable<void> close_gently(beast::tcp_stream& stream) {
    beast::error_code error;
    stream.socket().shutdown(tcp::socket::shutdown_send, error);
    if (error) co_return;
    stream.expires_after(std::chrono::milliseconds(500));
    char drop[4096];
    std::size_t dropped = 0;
    while (dropped < (std::size_t{1} << 20)) {
      const std::size_t got = co_await stream.async_read_some(
          asio::buffer(drop), asio::redirect_error(asio::use_awaitable, error));
      if (error) break;
      dropped += got;
    }
    stream.socket().close(error);
  }

  // Reads one request, answers it; false when the connection ends after it.
  asio::awaitable<bool> one_request(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                    const std::string& client, bool last) {
    beast::error_code error;
    const Limits& limits = options.limits;
    if (buffer.size() == 0) {
      stream.expires_after(limits.idle_time);
      const std::size_t got = co_await stream.async_read_some(
          buffer.prepare(4096), asio::redirect_error(asio::use_awaitable, error));
      if (error) co_return false;  // closed, idle too long, or stopping: nothing to answer
      buffer.commit(got);
    }
    const auto began = Clock::now();
    stream.expires_never();
    std::optional<ReadDeadline> deadline;
    deadline.emplace(stream.socket(), limits.request_time);
    auto head = std::make_unique<http::request_parser<http::empty_body>>();
    head->header_limit(static_cast<std::uint32_t>(limits.header_bytes));
    head->body_limit(limits.form_bytes);
    // Beast bounds only the part of a head it has not parsed yet; the bound here is on all of it.
    std::size_t head_bytes = 0;
    while (!head->is_header_done()) {
      head_bytes += co_await http::async_read_some(stream, buffer, *head,
                                                   asio::redirect_error(asio::use_awaitable, error));
      if (error) break;
      if (head_bytes > limits.header_bytes) error = http::error::header_limit;
      if (error) break;
    }
    if (error) {
      if (deadline->expired()) error = beast::error::timeout;
      deadline.reset();
      if (stopping || error == asio::error::operation_aborted) co_return false;
      if (error == http::error::end_of_stream || error == asio::error::eof ||
          error == asio::error::connection_reset)
        co_return false;
      if (error == beast::error::timeout) {
        {
          const std::string dash = "-";
          const Reply reply = refusal(408, "request not received in time", false);
          co_await refuse(stream, dash, dash, reply, began);
        }
      } else if (error == http::error::body_limit) {
        const std::string dash = "-";
        const Reply reply =
            refusal(413, "form larger than " + std::to_string(limits.form_bytes) + " bytes", false);
        co_await refuse(stream, dash, dash, reply, began);
      } else if (error == http::error::header_limit || error == http::error::buffer_overflow) {
        {
          const std::string dash = "-";
          const Reply reply = refusal(431, "request header too large", false);
          co_await refuse(stream, dash, dash, reply, began);
        }
      } else {
        {
          const std::string dash = "-";
          const Reply reply = refusal(400, "malformed request: " + error.message(), false);
          co_await refuse(stream, dash, dash, reply, began);
        }
      }
      co_return false;
    }

    const auto& request = head->get();
    const std::string method(request.method_string());
    std::string target(request.target());
    std::string host(request[http::field::host]);
    // An absolute target ("http://host/path"), as a client that takes us for its proxy sends:
    // route by its path, and let its authority stand for the Host header.
    for (const std::string_view scheme : {"http://", "https://"}) {
      if (starts_with_nocase(target, scheme)) {
        const std::size_t slash = target.find('/', scheme.size());
        host = target.substr(scheme.size(),
                             slash == std::string::npos ? std::string::npos : slash - scheme.size());
        target = slash == std::string::npos ? "/" : target.substr(slash);
        break;
      }
    }
    const std::size_t mark = target.find('?');
    const std::string path = decode_path(std::string_view(target).substr(0, mark));
    const std::string query = mark == std::string::npos ? std::string() : target.substr(mark + 1);
    const bool program = path.starts_with("/video/");
    const unsigned version = request.version();
    bool keep = request.keep_alive() && !last;
    // Read off the head now: the head's parser is moved into the body's.
    const http::verb verb = request.method();
    const bool is_head = verb == http::verb::head;
    const bool is_get = verb == http::verb::get || is_head;
    const bool wants_continue = beast::iequals(request[http::field::expect], "100-continue");
    const std::string range(request[http::field::range]);
    const std::string cookie(request[http::field::cookie]);

    // Framing the parser lets by: a coding other than exactly "chunked" ("xchunked", "gzip,
    // chunked") would read as no body or a body of another length than a proxy in front reads,
    // and what follows would pass for the next request.
    std::size_t codings = 0;
    bool plain_chunked = true;
    const auto [first_coding, past_codings] = request.equal_range(http::field::transfer_encoding);
    for (auto field = first_coding; field != past_codings; ++field) {
      ++codings;
      std::string_view value(field->value().data(), field->value().size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      plain_chunked =
          plain_chunked && beast::iequals(beast::string_view(value.data(), value.size()), "chunked");
    }
    if (codings > 1 || (codings == 1 && !plain_chunked)) {
      const Reply reply = refusal(400, "a Transfer-Encoding other than chunked", program);
      co_await refuse(stream, method, path, reply, began);
      co_return false;
    }

    // The body, if any: a form for /video/, anything else read only to keep the connection in step.
    const bool chunked = head->chunked();
    std::optional<std::uint64_t> length;
    if (const auto announced = head->content_length()) length = *announced;
    const bool has_body = chunked || (length && *length > 0);
    if (program && verb == http::verb::post && !chunked && !length) {
      {
        const Reply reply = refusal(411, "a form needs a Content-Length", program);
        co_await refuse(stream, method, path, reply, began);
      }
      co_return false;
    }
    if (length && *length > limits.form_bytes) {
      {
        const Reply reply =
            refusal(413, "form larger than " + std::to_string(limits.form_bytes) + " bytes", program);
        co_await refuse(stream, method, path, reply, began);
      }
      co_return false;
    }
    std::string body;
    if (has_body) {
      // A client that waits to be asked for its body (curl does for a larger POST) is asked.
      if (wants_continue) {
        http::response<http::empty_body> go_on{http::status::continue_, version};
        co_await http::async_write(stream, go_on, asio::redirect_error(asio::use_awaitable, error));
        if (error) co_return false;
      }
      http::request_parser<http::string_body> reader{std::move(*head)};
      reader.body_limit(limits.form_bytes);
      co_await http::async_read(stream, buffer, reader, asio::redirect_error(asio::use_awaitable, error));
      if (error) {
        if (deadline->expired()) error = beast::error::timeout;
        deadline.reset();
        if (stopping || error == asio::error::operation_aborted) co_return false;
        if (error == http::error::body_limit) {
          {
            const Reply reply =
                refusal(413, "form larger than " + std::to_string(limits.form_bytes) + " bytes", program);
            co_await refuse(stream, method, path, reply, began);
          }
        } else if (error == beast::error::timeout) {
          {
            const Reply reply = refusal(408, "form not received in time", program);
            co_await refuse(stream, method, path, reply, began);
          }
        } else {
          {
            const Reply reply = refusal(400, "form cut short", program);
            co_await refuse(stream, method, path, reply, began);
          }
        }
        co_return false;
      }
      body = std::move(reader.get().body());
    }
    deadline.reset();
    const Line line{method, path, began};

    if (options.check_host && !host_allowed(host)) {
      {
        const Reply reply = refusal(421, "this service does not answer to that host name", program);
        co_await refuse(stream, method, path, reply, began);
      }
      co_return false;
    }

    Served served;
    if (path.starts_with("/relay/") && is_get) {
      const std::string token = path.substr(7);
      served = co_await relay(stream, token, range, version, keep, is_head, line);
    } else if (!range.empty() && !well_formed_ranges(range)) {
      const Reply reply = plain_error(ErrorKind::bad_request, "malformed range", 416);
      served = co_await answer(stream, reply, version, keep, is_head, line);
    } else if (path == "/" && is_get) {
      const Reply reply = service.front_page();
      served = co_await answer(stream, reply, version, keep, is_head, line);
    } else if (path == "/healthz" && is_get) {
      const Reply reply{.status = 200, .content_type = "text/plain", .body = "ok"};
      served = co_await answer(stream, reply, version, keep, is_head, line);
    } else if (path == "/api/v1/parse" && is_get) {
      Plan plan = service.plan_api(query, address_host(stream, host));
      served = co_await resolve(stream, client, plan, version, keep, is_head, line);
    } else if (program && verb == http::verb::post && path.size() > 7 &&
               path.find('/', 7) == std::string::npos) {
      Plan plan = service.plan_video(path, body, cookie, address_host(stream, host));
      served = co_await resolve(stream, client, plan, version, keep, false, line);
    } else {
      const bool known = path == "/" || path == "/healthz" || path == "/api/v1/parse" ||
                         (program && path.size() > 7 && path.find('/', 7) == std::string::npos) ||
                         (path.starts_with("/relay/") && token_path(path.substr(7)));
      const int status = known ? 405 : 404;
      const std::string detail = known ? "method not allowed" : "no such address";
      const Reply reply = program ? program_error(ErrorKind::bad_request, detail, status)
                                  : plain_error(ErrorKind::bad_request, detail, status);
      served = co_await answer(stream, reply, version, keep, is_head, line);
    }
    if (!served.logged) log(method, path, served.status, served.note, began);
    co_return served.keep;
  }

  // Logs the request, then writes its reply (a client that reads the log after its reply finds
  // the line there).
  asio::awaitable<Served> answer(beast::tcp_stream& stream, const Reply& reply, unsigned version, bool keep,
                                 bool head_only, const Line& line) {
    log(line.method, line.path, reply.status, reply.note, line.began);
    const bool written =
        co_await detail::write_reply(stream, reply, version, keep, options.limits.write_time, !head_only);
    co_return Served{reply.status, reply.note, written && keep, true};
  }

  static Reply refusal(int status, std::string detail, bool program) {
    return program ? program_error(ErrorKind::bad_request, std::move(detail), status)
                   : plain_error(ErrorKind::bad_request, std::move(detail), status);
  }

  // A request that cannot be served: say why, log it, and close. (No temporary of a class type
  // is made inside a co_await expression anywhere here: g++ 12 may destroy such a temporary
  // twice.)
  asio::awaitable<void> refuse(beast::tcp_stream& stream, const std::string& method, const std::string& path,
                               const Reply& reply, Clock::time_point began) {
    log(method, path, reply.status, reply.note, began);
    co_await detail::write_reply(stream, reply, 11, false, options.limits.write_time);
  }

  asio::awaitable<Served> relay(beast::tcp_stream& stream, const std::string& token, const std::string& range,
                                unsigned version, bool keep, bool head_only, const Line& line) {
    if (!service.relay()) {
      const Reply reply = plain_error(ErrorKind::bad_request, "the relay is off", 404);
      co_return co_await answer(stream, reply, version, keep, head_only, line);
    }
    if (!token_path(token)) {
      const Reply reply = plain_error(ErrorKind::bad_request, "no such address", 404);
      co_return co_await answer(stream, reply, version, keep, head_only, line);
    }
    const detail::RelayContext context{[this, &line](int status, std::string_view note) {
                                         log(line.method, line.path, status, note, line.began);
                                       },
                                       service.keys(), options.upstream, *curl, options.limits.write_time};
    const detail::RelayAsk ask{
        .token = token, .range = range, .version = version, .keep_alive = keep, .head = head_only};
    const detail::RelayAnswer answered = co_await detail::serve_relay(context, stream, ask);
    // The line went out with the head; a body cut short gets a second one.
    if (!answered.cut.empty()) log(line.method, line.path, answered.status, answered.cut, line.began);
    co_return Served{answered.status, answered.cut, keep && answered.connection_ok, true};
  }

  // --- resolutions -------------------------------------------------------------------------

  asio::awaitable<Served> resolve(beast::tcp_stream& stream, const std::string& client, Plan& plan,
                                  unsigned version, bool keep, bool head_only, const Line& line) {
    if (Reply* reply = std::get_if<Reply>(&plan))
      co_return co_await answer(stream, *reply, version, keep, head_only, line);
    Job job = std::get<Job>(std::move(plan));
    // Refusals in the shape of the request's own replies, with when to ask again.
    auto later = [&](std::string detail, long retry_after) {
      return job.finish(Error{.kind = ErrorKind::risk_control,
                              .detail = std::move(detail),
                              .retry_after_s = static_cast<int>(std::max(1L, retry_after))});
    };
    const auto now = Clock::now();
    // Each client's share of the work that reaches the sites (answers from the cache are free).
    if (limit_clients) {
      if (const std::optional<std::chrono::seconds> owed = buckets->take(client_key(client), now)) {
        const Reply reply = later("too many requests from this address; ask again later", owed->count());
        co_return co_await answer(stream, reply, version, keep, head_only, line);
      }
    }
    // The site's pace is a schedule: the job starts at its slot, and a slot too far off is
    // answered now, with when to ask again.
    const std::optional<Clock::duration> wait =
        pacer.reserve_within(job.pace_key, now, options.limits.longest_pace_wait);
    if (!wait) {
      const auto owed = std::chrono::ceil<std::chrono::seconds>(pacer.wait(job.pace_key, now)).count();
      const Reply reply = later("too many requests for this site; ask again later", owed);
      co_return co_await answer(stream, reply, version, keep, head_only, line);
    }

    auto state = std::make_shared<JobState>(co_await asio::this_coro::executor);
    // Watch the client meanwhile: one that closes its connection has its job dropped.
    state->watching = true;
    asio::co_spawn(*io, watch_client(stream.socket(), state), asio::detached);
    auto stop_watching = [&] {
      if (!state->watching) return;
      state->watching = false;
      beast::error_code ignored;
      stream.socket().cancel(ignored);
    };
    if (*wait > Clock::duration::zero()) co_await state->signal.wait(now + *wait);
    if (state->gone || stopping) {
      stop_watching();
      co_return Served{499, "client gone before its turn", false};
    }
    const bool queued = pool->submit([this, job = std::move(job), state] {
      Abandonment given_up([this, state] { return state->gone || stopping; });
      std::optional<Reply> reply;
      if (!state->gone && !stopping) reply = service.run(job);
      asio::post(*io, [state, reply = std::move(reply)]() mutable {
        state->reply = reply ? std::move(reply) : std::optional<Reply>(Reply{.status = 499});
        state->signal.notify();
      });
    });
    if (!queued) {
      stop_watching();
      const Reply reply = busy_reply();
      co_return co_await answer(stream, reply, version, keep, head_only, line);
    }
    while (!state->reply && !state->gone)
      co_await state->signal.wait();
    stop_watching();
    if (!state->reply || state->gone) co_return Served{499, "client gone", false};
    co_return co_await answer(stream, *state->reply, version, keep, head_only, line);
  }

  static asio::awaitable<void> watch_client(tcp::socket& socket, std::shared_ptr<JobState> state) {
    beast::error_code error;
    co_await socket.async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, error));
    if (error || !state->watching) co_return;
    char byte = 0;
    const ssize_t got = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // Bytes waiting are the client's next request: it is still there.
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      state->gone = true;
      state->signal.notify();
    }
  }

  // --- names -------------------------------------------------------------------------------

  bool host_allowed(const std::string& host) const { return hosts.allows(host); }

  // The host:port the addresses handed out name: the Host the client used, as a reverse proxy
  // passes on the public name. Where that would reach nothing, the address the client connected
  // to: always for the program's own service (relay_at_listen_address), and for a Host under the
  // reserved domain "example", which no resolver answers, so only a mapping of the client's own
  // (the window program's connect-to entries for its built-in names) brought the request here,
  // and its web view knows nothing of that mapping.
  std::string address_host(beast::tcp_stream& stream, const std::string& host) const {
    if (options.relay_at_listen_address) return host_port(options.host, port);
    if (const std::optional<std::string> base = hosts.public_base()) return *base;
    if (!under_reserved_example(host)) return host;
    beast::error_code error;
    const tcp::endpoint local = stream.socket().local_endpoint(error);
    if (error) return host;
    return host_port(local.address().to_string(), local.port());
  }

  void log(std::string_view method, std::string_view path, int status, std::string_view note,
           Clock::time_point began) {
    if (!options.log) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
    std::string line = log_escape(method) + " " + log_path(path) + " " + std::to_string(status);
    if (!note.empty()) line += " " + log_escape(note);
    line += " " + std::to_string(ms) + " ms";
    options.log(line);
  }

  ServerOptions options;
  Service service;
  Pacer pacer;
  HostNames hosts;
  bool limit_clients = false;
  std::unique_ptr<TokenBuckets> buckets;
  std::atomic<bool> stopping{false};
  std::unique_ptr<asio::io_context> io;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<detail::CurlLoop> curl;
  std::unique_ptr<ResolutionPool> pool;
  std::thread thread;
  std::atomic<bool> loop_ended{false};
  int port = 0;
  // Touched on the loop's thread alone.
  std::size_t open = 0;
  std::unordered_map<std::string, std::size_t> per_client;
  std::unordered_set<tcp::socket*> sockets;
};

Server::Server(Registry registry, ServerOptions options)
    : Server(std::move(registry), std::move(options), nullptr) {}

Server::Server(Registry registry, ServerOptions options, std::unique_ptr<Upstream> upstream)
    : impl_(std::make_unique<Impl>(std::move(registry), std::move(options), std::move(upstream))) {}

Server::~Server() {
  stop();
}

void Server::start() {
  Impl& impl = *impl_;
  if (impl.io) throw std::logic_error("service already started");
  impl.stopping = false;
  impl.loop_ended = false;
  impl.io = std::make_unique<asio::io_context>(1);
  beast::error_code error;
  const asio::ip::address address = asio::ip::make_address(impl.options.host, error);
  auto fail = [&] {
    impl.acceptor.reset();
    impl.io.reset();
    throw std::runtime_error("cannot listen on " + impl.options.host + ":" +
                             std::to_string(impl.options.port));
  };
  if (error) fail();
  impl.acceptor = std::make_unique<tcp::acceptor>(*impl.io);
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(impl.options.port));
  impl.acceptor->open(endpoint.protocol(), error);
  // Only SO_REUSEADDR: with SO_REUSEPORT a second service would bind the same port unnoticed.
  if (!error) impl.acceptor->set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) impl.acceptor->bind(endpoint, error);
  if (!error) impl.acceptor->listen(impl.options.limits.backlog, error);
  if (error) fail();
  impl.port = impl.acceptor->local_endpoint().port();
  if (impl.options.check_host) {
    HostRules rules{.listen_address = impl.options.host, .names = {".example"}};
    for (const std::string& url : impl.options.public_urls) {
      std::variant<PublicUrl, std::string> parsed = parse_public_url(url);
      if (const std::string* wrong = std::get_if<std::string>(&parsed)) {
        impl.acceptor.reset();
        impl.io.reset();
        throw std::invalid_argument("public URL " + url + ": " + *wrong);
      }
      rules.public_urls.push_back(std::get<PublicUrl>(std::move(parsed)));
    }
    impl.hosts = HostNames(std::move(rules));
  }
  const Limits& limits = impl.options.limits;
  impl.limit_clients = limits.resolutions_per_minute > 0;
  impl.buckets =
      std::make_unique<TokenBuckets>(static_cast<unsigned>(std::max(0, limits.resolutions_per_minute)),
                                     static_cast<unsigned>(std::max(0, limits.resolution_burst)));
  impl.curl = std::make_unique<detail::CurlLoop>(*impl.io);
  impl.pool = std::make_unique<ResolutionPool>(impl.options.limits.resolvers, impl.options.limits.waiting);
  asio::co_spawn(*impl.io, impl.accept_loop(), asio::detached);
  impl.thread = std::thread([&impl] {
    impl.io->run();
    impl.loop_ended = true;
  });
}

void Server::stop() {
  Impl& impl = *impl_;
  if (!impl.io) return;
  impl.stopping = true;
  // On the loop: no new connections, every open one closed, every upstream transfer ended. The
  // coroutines then see their operations fail and end.
  asio::post(*impl.io, [&impl] {
    beast::error_code ignored;
    impl.acceptor->close(ignored);
    for (tcp::socket* socket : std::vector<tcp::socket*>(impl.sockets.begin(), impl.sockets.end()))
      socket->close(ignored);
    impl.curl->abort_all();
  });
  // Running resolutions see the server stopping: their fetches are abandoned within a turn.
  impl.pool->stop();
  // Whatever still waits (a relay whose upstream was ended, a paced job) goes with the loop.
  const auto until = Clock::now() + std::chrono::milliseconds(200);
  while (!impl.loop_ended && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  impl.io->stop();
  if (impl.thread.joinable()) impl.thread.join();
  impl.curl->shutdown();
  impl.acceptor.reset();
  impl.io.reset();
  impl.curl.reset();
  impl.pool.reset();
}

bool Server::running() const {
  return impl_->io && !impl_->stopping;
}

int Server::port() const {
  return impl_->port;
}

const std::string& Server::host() const {
  return impl_->options.host;
}

std::string Server::url() const {
  return "http://" + host_port(impl_->options.host, impl_->port);
}

Service& Server::service() {
  return impl_->service;
}

}  // namespace service
