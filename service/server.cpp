#include "service/server.h"

#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "service/connection.h"
#include "service/errors.h"
#include "service/registry.h"
#include "service/relay.h"

namespace service {
namespace {

using detail::Connection;
using Clock = std::chrono::steady_clock;

// The connection the current worker thread serves, for the handlers and the error handler.
thread_local Connection* t_connection = nullptr;
// Set while the accept thread runs a connection it has no room for: answer 503 and close.
thread_local bool t_no_room = false;

// What a connection that finds no room gets before it is closed.
const std::string& busy_reply() {
  static const std::string reply = [] {
    const std::string body = R"({"code":503,"msg":"服务繁忙，请稍后再试","data":{}})";
    return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\n"
           "Retry-After: 1\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }();
  return reply;
}

// A fixed set of workers and a bounded queue of connections waiting for one. A connection that
// finds the queue full runs at once on the accepting thread, which answers it 503.
class WorkerPool final : public httplib::TaskQueue {
 public:
  WorkerPool(std::size_t workers, std::size_t waiting) : waiting_(waiting) {
    for (std::size_t i = 0; i < workers; ++i)
      threads_.emplace_back([this] { work(); });
  }
  ~WorkerPool() override = default;

  void enqueue(std::function<void()> job) override {
    {
      std::unique_lock lock(mutex_);
      if (jobs_.size() < waiting_) {
        jobs_.push_back(std::move(job));
        ready_.notify_one();
        return;
      }
    }
    t_no_room = true;
    job();
    t_no_room = false;
  }

  void shutdown() override {
    {
      std::unique_lock lock(mutex_);
      done_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_)
      thread.join();
  }

  // Connections are waiting for a worker: idle keep-alive connections should make way.
  bool crowded() const {
    std::unique_lock lock(mutex_);
    return !jobs_.empty();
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
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool done_ = false;
};

class HttpServer final : public httplib::Server {
 public:
  HttpServer(const Limits& limits, const std::atomic<bool>& stopping) : limits_(limits), stopping_(stopping) {
    new_task_queue = [this] {
      pool_ = new WorkerPool(limits_.workers, limits_.waiting);
      return pool_;
    };
    // Only SO_REUSEADDR: with SO_REUSEPORT a second service would bind the same port unnoticed.
    set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // A reply is written as a head and a body (a relayed video in pieces); none should wait
    // out the client's delayed ACK.
    set_tcp_nodelay(true);
    set_payload_max_length(limits_.form_bytes);
    set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits_.request_time).count());
    set_write_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits_.write_time).count());
    set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits_.idle_time).count());
    set_keep_alive_max_count(limits_.requests_per_connection);
  }

  // The library listens with a tiny backlog; a burst of clients should queue, not be dropped.
  void enlarge_backlog() { ::listen(svr_sock_, limits_.backlog); }

 private:
  bool process_and_close_socket(socket_t sock) override {
    if (t_no_room) {
      ::send(sock, busy_reply().data(), busy_reply().size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::shutdown(sock, SHUT_WR);
      char drop[4096];
      while (::recv(sock, drop, sizeof drop, MSG_DONTWAIT) > 0) {
      }
      ::close(sock);
      return true;
    }
    Connection connection(sock, limits_, stopping_);
    std::size_t served = 0;
    bool ok = true;
    while (!stopping_) {
      const bool crowded = pool_ && pool_->crowded();
      // While others wait for a worker, an idle keep-alive connection yields at once and a new
      // one that has sent nothing gets a second, not the full idle time.
      const auto wait = !crowded      ? limits_.idle_time
                        : served == 0 ? std::min(limits_.idle_time, std::chrono::milliseconds(1000))
                                      : std::chrono::milliseconds(0);
      if (!connection.await_request(wait)) break;
      connection.begin_request();
      const bool last = served + 1 >= limits_.requests_per_connection || crowded;
      bool peer_closes = false;
      t_connection = &connection;
      ok = process_request(connection, last, peer_closes, [](httplib::Request& req) { prepare(req); });
      t_connection = nullptr;
      ++served;
      if (connection.fault() != Connection::Fault::none) {
        if (connection.written() == 0) write_refusal(connection);
        connection.set_must_close();
      }
      if (connection.must_close()) {
        if (!stopping_) connection.lingering_close();
        break;
      }
      if (!ok || peer_closes || last) break;
    }
    return ok;
  }

  // A request that failed before the library could answer it: say why, then close.
  static void write_refusal(Connection& connection) {
    const bool slow = connection.fault() == Connection::Fault::too_slow;
    if (connection.fault() == Connection::Fault::stopped) return;
    const Reply reply =
        plain_error(ErrorKind::bad_request,
                    slow ? "request not received in time" : "request header too large", slow ? 408 : 431);
    const std::string head = "HTTP/1.1 " + std::to_string(reply.status) +
                             (slow ? " Request Timeout" : " Request Header Fields Too Large") +
                             "\r\nContent-Type: " + reply.content_type +
                             "\r\nConnection: close\r\nContent-Length: " + std::to_string(reply.body.size()) +
                             "\r\n\r\n";
    connection.write(head.data(), head.size());
    connection.write(reply.body.data(), reply.body.size());
  }

  // Runs before routing, with the request still mutable.
  static void prepare(httplib::Request& req) {
    // An absolute target ("http://host/path"), as a client that takes us for its proxy sends:
    // route by its path, and let its authority stand for the Host header.
    const std::string& path = req.path;
    std::size_t scheme = 0;
    if (path.size() > 7 && (path.compare(0, 7, "http://") == 0 || path.compare(0, 7, "HTTP://") == 0))
      scheme = 7;
    if (path.size() > 8 && (path.compare(0, 8, "https://") == 0 || path.compare(0, 8, "HTTPS://") == 0))
      scheme = 8;
    if (scheme) {
      const std::size_t slash = path.find('/', scheme);
      const std::string authority =
          path.substr(scheme, slash == std::string::npos ? std::string::npos : slash - scheme);
      req.path = slash == std::string::npos ? "/" : path.substr(slash);
      req.headers.erase("Host");
      req.headers.emplace("Host", authority);
    }
    // Ranges are the relay's business alone, and it reads the header itself; left here, the
    // library would cut any reply to fit them.
    req.ranges.clear();
  }

  const Limits& limits_;
  const std::atomic<bool>& stopping_;
  WorkerPool* pool_ = nullptr;  // owned by the library while it listens
};

std::string raw_query(const httplib::Request& req) {
  const std::size_t mark = req.target.find('?');
  return mark == std::string::npos ? std::string() : req.target.substr(mark + 1);
}

bool program_path(const std::string& path) {
  return path.rfind("/video/", 0) == 0;
}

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
                options.service) {}

  void log(const httplib::Request& req, int status, std::string_view note, Clock::time_point began) {
    if (!options.log) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
    std::string line = log_escape(req.method) + " " + log_path(req.path) + " " + std::to_string(status);
    if (!note.empty()) line += " " + log_escape(note);
    line += " " + std::to_string(ms) + " ms";
    options.log(line);
  }

  void send(const httplib::Request& req, httplib::Response& res, const Reply& reply,
            Clock::time_point began) {
    res.status = reply.status;
    for (const net::Header& header : reply.headers)
      res.set_header(header.name, header.value);
    res.set_content(reply.body, reply.content_type);
    log(req, reply.status, reply.note, began);
  }

  void routes() {
    http->Get("/", [this](const httplib::Request& req, httplib::Response& res) {
      send(req, res, service.front_page(), Clock::now());
    });
    http->Get("/healthz",
              [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    http->Get("/api/v1/parse", [this](const httplib::Request& req, httplib::Response& res) {
      const auto began = Clock::now();
      send(req, res, service.api_parse(raw_query(req), address_host(req)), began);
    });
    http->Post(R"(/video/[^/]+)",
               [this](const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& reader) { post_video(req, res, reader); });
    http->Get(R"(/relay/([A-Za-z0-9_.\-]+))", [this](const httplib::Request& req, httplib::Response& res) {
      const auto began = Clock::now();
      if (!service.relay()) {
        send(req, res, plain_error(ErrorKind::bad_request, "the relay is off", 404), began);
        return;
      }
      const std::string note = detail::serve_relay(service.keys(), options.upstream, stopping,
                                                   req.matches[1].str(), req.get_header_value("Range"), res);
      log(req, res.status, note, began);
    });
    http->set_error_handler(
        httplib::Server::HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) {
          // Our own replies carry a body already; only the library's bare refusals get one here.
          if (!res.body.empty() || res.content_provider_) return httplib::Server::HandlerResponse::Unhandled;
          int status = res.status;
          std::string detail;
          switch (status) {
            case 404:
              detail = "no such address";
              break;
            case 405:
              detail = "method not allowed";
              break;
            case 413:
              detail = "body too large";
              break;
            case 414:
              detail = "request line too long";
              break;
            case 416:
              detail = "malformed range";
              break;
            default:
              detail = "malformed request";
              break;
          }
          if (t_connection && t_connection->fault() == Connection::Fault::header_too_large) {
            status = 431;
            detail = "request header too large";
          } else if (t_connection && t_connection->fault() == Connection::Fault::too_slow) {
            status = 408;
            detail = "request not received in time";
          }
          // After a refusal the library made, what is left of the request on the wire is unknown.
          if (t_connection && status != 404 && status != 405 && status != 416) t_connection->set_must_close();
          const Reply reply = program_path(req.path) ? program_error(ErrorKind::bad_request, detail, status)
                                                     : plain_error(ErrorKind::bad_request, detail, status);
          res.status = reply.status;
          for (const net::Header& header : reply.headers)
            res.set_header(header.name, header.value);
          res.set_content(reply.body, reply.content_type);
          log(req, status, reply.note, Clock::now());
          return httplib::Server::HandlerResponse::Handled;
        }));
  }

  // The host:port the addresses handed out name: the Host the client used, as a reverse proxy
  // passes on the public name. Where that would reach nothing, the address the client connected
  // to: always for the program's own service (relay_at_listen_address), and for a Host under the
  // reserved domain "example", which no resolver answers, so only a mapping of the client's own
  // (the window program's connect-to entries for its built-in names) brought the request here,
  // and its web view knows nothing of that mapping.
  std::string address_host(const httplib::Request& req) const {
    if (options.relay_at_listen_address) return host_port(options.host, port);
    const std::string host = req.get_header_value("Host");
    if (!under_reserved_example(host) || req.local_addr.empty() || req.local_port <= 0) return host;
    return host_port(req.local_addr, req.local_port);
  }

  static std::string host_port(const std::string& host, int port) {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
  }

  // "name.example", "name.example:80", "NAME.Example." and the like.
  static bool under_reserved_example(const std::string& host_header) {
    std::string host = link_host("http://" + host_header);
    if (!host.empty() && host.back() == '.') host.pop_back();
    return host_in_domain(host, "example");
  }

  void post_video(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    const auto began = Clock::now();
    const std::size_t limit = options.limits.form_bytes;
    auto refuse = [&](int status, std::string detail) {
      if (t_connection) t_connection->set_must_close();
      send(req, res, program_error(ErrorKind::bad_request, std::move(detail), status), began);
    };
    const bool chunked = req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
    if (!chunked && !req.has_header("Content-Length")) return refuse(411, "a form needs a Content-Length");
    if (!chunked) {
      const std::string length = req.get_header_value("Content-Length");
      if (length.empty() || length.size() > 9 ||
          length.find_first_not_of("0123456789") != std::string::npos || std::stoull(length) > limit) {
        return refuse(413, "form larger than " + std::to_string(limit) + " bytes");
      }
    }
    std::string body;
    bool too_large = false;
    const bool read = reader([&](const char* data, std::size_t size) {
      if (body.size() + size > limit) {
        too_large = true;
        return false;
      }
      body.append(data, size);
      return true;
    });
    if (too_large) return refuse(413, "form larger than " + std::to_string(limit) + " bytes");
    if (!read) {
      const bool slow = t_connection && t_connection->fault() == Connection::Fault::too_slow;
      return refuse(slow ? 408 : 400, slow ? "form not received in time" : "form cut short");
    }
    send(req, res, service.video(req.path, body, req.get_header_value("Cookie"), address_host(req)), began);
  }

  ServerOptions options;
  Service service;
  std::atomic<bool> stopping{false};
  std::unique_ptr<HttpServer> http;
  std::thread thread;
  int port = 0;
};

Server::Server(Registry registry, ServerOptions options)
    : Server(std::move(registry), std::move(options), nullptr) {}

Server::Server(Registry registry, ServerOptions options, std::unique_ptr<Upstream> upstream)
    : impl_(std::make_unique<Impl>(std::move(registry), std::move(options), std::move(upstream))) {}

Server::~Server() {
  stop();
}

void Server::start() {
  if (impl_->http) throw std::logic_error("service already started");
  impl_->stopping = false;
  impl_->http = std::make_unique<HttpServer>(impl_->options.limits, impl_->stopping);
  impl_->routes();
  const std::string& host = impl_->options.host;
  int port = impl_->options.port;
  if (port == 0) {
    port = impl_->http->bind_to_any_port(host);
  } else if (!impl_->http->bind_to_port(host, port)) {
    port = -1;
  }
  if (port <= 0) {
    impl_->http.reset();
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(impl_->options.port));
  }
  impl_->port = port;
  impl_->http->enlarge_backlog();
  auto returned = std::make_shared<std::atomic<bool>>(false);
  impl_->thread = std::thread([http = impl_->http.get(), returned] {
    http->listen_after_bind();
    *returned = true;
  });
  // stop() only takes effect once the library counts itself running.
  while (!impl_->http->is_running() && !*returned)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Server::stop() {
  if (!impl_->http) return;
  impl_->stopping = true;
  impl_->http->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->http.reset();
}

bool Server::running() const {
  return impl_->http && impl_->http->is_running();
}

int Server::port() const {
  return impl_->port;
}

const std::string& Server::host() const {
  return impl_->options.host;
}

std::string Server::url() const {
  return "http://" + impl_->options.host + ":" + std::to_string(impl_->port);
}

Service& Server::service() {
  return impl_->service;
}

}  // namespace service
