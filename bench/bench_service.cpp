// Figures of the parse service, each beside a reference measured in the same run:
//   signed resolutions per second and p50/p99 latency with 1 and 16 keep-alive clients, against
//   a site answering from memory, beside a bare cpp-httplib server answering a constant;
//   relay throughput for a large video beside curl straight from the origin, and the memory the
//   relay took meanwhile;
//   what starting the embedded service adds to a first click, over the program's own road;
//   /healthz, the threads and the memory while 1000 connections trickle their request heads;
//   a cached parse and /healthz while 64 viewers read relayed videos at 256 KiB/s each;
//   a cached GET /api/v1/parse with 16 keep-alive clients beside nginx serving the same reply
//   bytes as a static file.
//
//   bench_service [seconds per load run, default 3] [relay MiB, default 512]
//                 [--crowd-seconds N, default 15] [--viewer-seconds N, default 10]

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "net/codepage.h"
#include "net/fetch.h"
#include "net/text.h"
#include "resolve/exchange.h"
#include "resolve/service_route.h"
#include "resolve/site_table.h"
#include "script/json_document.h"
#include "service/form.h"
#include "service/server.h"
#include "service/sites/sites.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kReferer = "https://www.douyin.com/";

// A site that answers from memory: one video, a cover, a title.
class MemorySite : public service::Extractor {
 public:
  std::string_view service_path() const override { return "/video/douyin"; }
  std::span<const std::string_view> domains() const override { return domains_; }
  service::Outcome resolve(std::string_view link, service::Upstream&) const override {
    service::Work work;
    work.title = "作品 " + std::string(link.substr(link.rfind('/') + 1));
    work.cover = {"http://127.0.0.1:9/cover.jpg", {}};
    work.videos = {{"http://127.0.0.1:9/video.mp4", {}}};
    return work;
  }

 private:
  static constexpr std::string_view kDomains[] = {"douyin.com"};
  std::span<const std::string_view> domains_{kDomains};
};

// The service on a free port with the limits that would otherwise measure themselves: no
// per-client budget of resolutions, and no pace per site (the memory site is no site to spare).
service::ServerOptions bench_options() {
  service::ServerOptions options{.host = "127.0.0.1", .port = 0};
  options.limits.resolutions_per_minute = 0;
  options.upstream.pace = std::chrono::milliseconds(0);
  return options;
}

struct LoadFigures {
  double per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  long failures = 0;
};

// `clients` threads, each over one keep-alive connection from 127.0.0.1, asking with `ask` for
// `seconds`; a reply other than 200 is a failure.
LoadFigures load_with(int port, int clients, double seconds,
                      const std::function<httplib::Result(httplib::Client&, std::size_t)>& ask) {
  std::vector<std::vector<double>> latencies(clients);
  std::atomic<long> failures{0};
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_decompress(false);
      // As libcurl does (the program's client): no waiting for ACKs between a head and a body.
      client.set_tcp_nodelay(true);
      std::size_t i = static_cast<std::size_t>(c);
      while (Clock::now() < until) {
        const auto began = Clock::now();
        auto reply = ask(client, i++);
        if (!reply || reply->status != 200) {
          if (failures++ == 0) {
            std::fprintf(stderr, "first failure: %s\n",
                         reply ? ("status " + std::to_string(reply->status)).c_str()
                               : httplib::to_string(reply.error()).c_str());
          }
        }
        latencies[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  std::vector<double> all;
  for (const auto& part : latencies)
    all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end());
  LoadFigures figures;
  figures.failures = failures;
  if (all.empty()) return figures;
  figures.per_second = static_cast<double>(all.size()) / seconds;
  figures.p50_ms = all[all.size() / 2];
  figures.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return figures;
}

// Signed forms, each for one of 1000 links in turn.
LoadFigures load(int port, int clients, double seconds, const std::string& cookie) {
  std::vector<std::string> bodies;
  for (int i = 0; i < 1000; ++i) {
    bodies.push_back(service::sign_form(
        net::utf8_to_gbk_text("复制打开抖音 https://v.douyin.com/w" + std::to_string(i) + "/"),
        std::to_string(1000000 + i)));
  }
  const httplib::Headers headers = {{"Cookie", cookie}, {"Accept-Encoding", "gzip, deflate"}};
  return load_with(port, clients, seconds, [&](httplib::Client& client, std::size_t i) {
    return client.Post("/video/douyin", headers, bodies[i % bodies.size()],
                       "application/x-www-form-urlencoded; charset=UTF-8");
  });
}

// The same GET each time.
LoadFigures load_get(int port, int clients, double seconds, const std::string& target) {
  return load_with(port, clients, seconds,
                   [&](httplib::Client& client, std::size_t) { return client.Get(target); });
}

long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmHWM:") status >> value;
  }
  return value;
}

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") status >> value;
  }
  return value;
}

// curl -o /dev/null with a Referer; seconds taken, or a negative number when it failed.
double curl_seconds(const std::string& url) {
  const std::string command = "curl -sS -f -o /dev/null --noproxy '*' -H 'Referer: " + std::string(kReferer) +
                              "' '" + url + "' -w '%{time_total}'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[64] = {};
  const std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, pipe);
  const int status = ::pclose(pipe);
  if (status != 0 || got == 0) return -1;
  return std::atof(buffer);
}

int thread_count() {
  int count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task");
       it != std::filesystem::directory_iterator(); ++it)
    ++count;
  return count;
}

struct Percentiles {
  double p50 = 0;
  double p99 = 0;
};

Percentiles percentiles(std::vector<double> values) {
  Percentiles result;
  if (values.empty()) return result;
  std::sort(values.begin(), values.end());
  result.p50 = values[values.size() / 2];
  result.p99 = values[std::min(values.size() - 1, values.size() * 99 / 100)];
  return result;
}

// The crowds connect from 127.0.0.2, 127.0.0.3, …: the service caps connections per address.
std::string source_address(int n) {
  return "127.0.0." + std::to_string(2 + n);
}

// A TCP connection from `source` to 127.0.0.1:port, non-blocking once made; -1 when refused.
int connect_from(const std::string& source, int port, int receive_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Before connecting, so the window the peer sees is small from the start.
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// The status on a reply's first line; 0 when no reply came.
int status_of(std::string_view reply) {
  if (reply.size() < 12 || !reply.starts_with("HTTP/1.")) return 0;
  return std::atoi(std::string(reply.substr(9, 3)).c_str());
}

std::string statuses_text(const std::map<int, long>& statuses) {
  std::string text;
  for (const auto& [status, count] : statuses) {
    if (!text.empty()) text += ", ";
    text += (status ? std::to_string(status) : std::string("no reply")) + " x" + std::to_string(count);
  }
  return text.empty() ? "none" : text;
}

// What a well-behaved client saw of one address.
struct Asked {
  std::vector<double> ms;
  long non_200 = 0;
  long busy = 0;  // 503
};

// One client from 127.0.0.1 over a keep-alive connection, asking for `targets` in turn with
// `gap` between two requests, until `done`.
std::vector<Asked> ask_until(int port, const std::vector<std::string>& targets, std::chrono::milliseconds gap,
                             const std::atomic<bool>& done) {
  std::vector<Asked> asked(targets.size());
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  client.set_decompress(false);
  for (std::size_t i = 0; !done; i = (i + 1) % targets.size()) {
    const auto began = Clock::now();
    auto reply = client.Get(targets[i]);
    asked[i].ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    if (!reply || reply->status != 200) {
      if (asked[i].non_200++ == 0) {
        std::fprintf(stderr, "first failure of %s: %s\n", targets[i].substr(0, 40).c_str(),
                     reply ? ("status " + std::to_string(reply->status)).c_str()
                           : httplib::to_string(reply.error()).c_str());
      }
      if (reply && reply->status == 503) ++asked[i].busy;
    }
    std::this_thread::sleep_for(gap);
  }
  return asked;
}

// What the process looked like meanwhile, sampled.
struct Sampled {
  int threads_peak = 0;
  long rss_peak_kib = 0;
  void take() {
    threads_peak = std::max(threads_peak, thread_count());
    rss_peak_kib = std::max(rss_peak_kib, rss_kib());
  }
};

struct CrowdFigures {
  int opened = 0;
  long refused = 0;  // connects that failed, the first time or on reopening
  long closed = 0;   // connections the service ended during the crowd (each reopened)
  std::map<int, long> statuses;
  Asked healthz;
  int threads_before = 0;
  int threads_idle = 0;
  long rss_before_kib = 0;
  Sampled during;
};

// `connections` clients, each sending a request head a byte every `interval` from one of
// `sources` addresses, for `seconds` once all are open, on this thread alone; meanwhile a client
// from 127.0.0.1 asks for /healthz. Its own service, so the threads counted are its alone.
CrowdFigures trickling_crowd(int connections, int sources, std::chrono::milliseconds interval,
                             double seconds) {
  CrowdFigures figures;
  figures.threads_before = thread_count();
  figures.rss_before_kib = rss_kib();
  service::Registry registry;
  registry.add(std::make_unique<MemorySite>());
  service::Server server(std::move(registry), bench_options());
  server.start();
  figures.threads_idle = thread_count();
  const int port = server.port();
  // Longer than a crowd's run sends, so no head arrives whole.
  const std::string head = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nUser-Agent: trickler\r\nX-Padding: " + std::string(200, 'p') + "\r\n\r\n";
  struct Trickler {
    int fd = -1;
    std::size_t sent = 0;
    Clock::time_point next{};
    std::string reply;
  };
  std::vector<Trickler> crowd(static_cast<std::size_t>(connections));
  const int poller = ::epoll_create1(EPOLL_CLOEXEC);
  auto open = [&](int i, Clock::time_point first) {
    Trickler& trickler = crowd[static_cast<std::size_t>(i)];
    trickler = Trickler{};
    trickler.fd = connect_from(source_address(i % sources), port);
    if (trickler.fd < 0) {
      ++figures.refused;
      return;
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u32 = static_cast<std::uint32_t>(i);
    ::epoll_ctl(poller, EPOLL_CTL_ADD, trickler.fd, &event);
    trickler.next = first;
  };
  // First bytes spread over one interval, so the crowd sends evenly.
  const auto opening = Clock::now();
  for (int i = 0; i < connections; ++i)
    open(i, opening + std::chrono::duration_cast<Clock::duration>(interval) * i / connections);
  figures.opened = static_cast<int>(
      std::count_if(crowd.begin(), crowd.end(), [](const Trickler& trickler) { return trickler.fd >= 0; }));

  std::atomic<bool> done{false};
  std::thread asker([&] {
    figures.healthz = std::move(ask_until(port, {"/healthz"}, std::chrono::milliseconds(5), done)[0]);
  });
  const auto until =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  auto next_sample = Clock::now();
  epoll_event events[64];
  char buffer[4096];
  for (auto now = Clock::now(); now < until; now = Clock::now()) {
    if (now >= next_sample) {
      figures.during.take();
      next_sample = now + std::chrono::milliseconds(100);
    }
    for (int i = 0; i < connections; ++i) {
      Trickler& trickler = crowd[static_cast<std::size_t>(i)];
      if (trickler.fd < 0 || trickler.next > now) continue;
      if (trickler.sent < head.size() &&
          ::send(trickler.fd, head.data() + trickler.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
        ++trickler.sent;
      trickler.next += interval;
    }
    const int ready = ::epoll_wait(poller, events, 64, 1);
    for (int e = 0; e < ready; ++e) {
      const int i = static_cast<int>(events[e].data.u32);
      Trickler& trickler = crowd[static_cast<std::size_t>(i)];
      bool gone = false;
      for (;;) {
        const ssize_t got = ::recv(trickler.fd, buffer, sizeof buffer, 0);
        if (got > 0) {
          if (trickler.reply.size() < 64)
            trickler.reply.append(buffer, static_cast<std::size_t>(std::min<ssize_t>(got, 64)));
          continue;
        }
        gone = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
      }
      if (!gone) continue;
      ::epoll_ctl(poller, EPOLL_CTL_DEL, trickler.fd, nullptr);
      ::close(trickler.fd);
      ++figures.closed;
      ++figures.statuses[status_of(trickler.reply)];
      // Kept at its size: a closed trickler comes back at once.
      open(i, Clock::now());
    }
  }
  figures.during.take();
  done = true;
  asker.join();
  for (Trickler& trickler : crowd)
    if (trickler.fd >= 0) ::close(trickler.fd);
  ::close(poller);
  server.stop();
  return figures;
}

struct ViewerFigures {
  int connected = 0;
  long ended = 0;  // viewers whose reply ended before the run did
  std::map<int, long> statuses;
  double mean_kib_s = 0;
  double least_kib_s = 0;
  Asked parse;
  Asked healthz;
  int threads_before = 0;
  long rss_before_kib = 0;
  Sampled during;
};

// `viewers` clients reading `target` at `rate` bytes a second each (reads paced on this
// thread, with a small receive buffer so the pace reaches the sender), 16 to a source address,
// for `seconds`; meanwhile a client from 127.0.0.1 asks for `parse_target` and /healthz in turn.
ViewerFigures relay_viewers(int port, const std::string& target, const std::string& parse_target, int viewers,
                            double rate, double seconds) {
  ViewerFigures figures;
  figures.threads_before = thread_count();
  figures.rss_before_kib = rss_kib();
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  struct Viewer {
    int fd = -1;
    double allowance = 0;
    std::size_t bytes = 0;
    std::string head;
    bool ended = false;
  };
  std::vector<Viewer> crowd(static_cast<std::size_t>(viewers));
  for (int i = 0; i < viewers; ++i) {
    Viewer& viewer = crowd[static_cast<std::size_t>(i)];
    viewer.fd = connect_from(source_address(i / 16), port, 64 << 10);
    if (viewer.fd < 0) continue;
    ++figures.connected;
    if (::send(viewer.fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
      viewer.ended = true;
  }
  std::atomic<bool> done{false};
  std::thread asker([&] {
    std::vector<Asked> asked =
        ask_until(port, {parse_target, "/healthz"}, std::chrono::milliseconds(10), done);
    figures.parse = std::move(asked[0]);
    figures.healthz = std::move(asked[1]);
  });
  const auto began = Clock::now();
  const auto until =
      began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  auto last = began;
  auto next_sample = began;
  std::vector<char> buffer(64 << 10);
  for (auto now = Clock::now(); now < until; now = Clock::now()) {
    if (now >= next_sample) {
      figures.during.take();
      next_sample = now + std::chrono::milliseconds(100);
    }
    const double elapsed = std::chrono::duration<double>(now - last).count();
    last = now;
    for (Viewer& viewer : crowd) {
      if (viewer.fd < 0 || viewer.ended) continue;
      // At most a tenth of a second's worth saved up.
      viewer.allowance = std::min(rate / 10, viewer.allowance + rate * elapsed);
      while (viewer.allowance >= 1) {
        const std::size_t want = std::min(buffer.size(), static_cast<std::size_t>(viewer.allowance));
        const ssize_t got = ::recv(viewer.fd, buffer.data(), want, 0);
        if (got > 0) {
          if (viewer.head.size() < 64)
            viewer.head.append(buffer.data(), static_cast<std::size_t>(std::min<ssize_t>(got, 64)));
          viewer.bytes += static_cast<std::size_t>(got);
          viewer.allowance -= static_cast<double>(got);
          continue;
        }
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) viewer.ended = true;
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  figures.during.take();
  const double taken = std::chrono::duration<double>(Clock::now() - began).count();
  done = true;
  asker.join();
  double sum = 0;
  double least = 1e18;
  for (Viewer& viewer : crowd) {
    if (viewer.fd < 0) continue;
    ::close(viewer.fd);
    figures.ended += viewer.ended;
    ++figures.statuses[status_of(viewer.head)];
    const double kib_s = static_cast<double>(viewer.bytes) / 1024 / taken;
    sum += kib_s;
    least = std::min(least, kib_s);
  }
  if (figures.connected > 0) {
    figures.mean_kib_s = sum / figures.connected;
    figures.least_kib_s = least;
  }
  return figures;
}

// A free port on 127.0.0.1 for a program that takes its port from its configuration.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// Debian's nginx serving `body` as the static file at `path`, one worker, from a directory of its
// own that goes with it.
class Nginx {
 public:
  static constexpr const char* kProgram = "/usr/sbin/nginx";

  // An empty text when it serves; else why not.
  std::string start(const std::string& path, const std::string& body) {
    char pattern[] = "/tmp/bench_service_nginx.XXXXXX";
    if (!::mkdtemp(pattern)) return "no temp directory";
    dir_ = pattern;
    namespace fs = std::filesystem;
    // The worker may run as another user (nobody) when this runs as root.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(dir_ / "www" / fs::path(path).relative_path().parent_path());
    std::ofstream(dir_ / "www" / fs::path(path).relative_path(), std::ios::binary) << body;
    port_ = free_port();
    const std::string d = dir_.string();
    std::ofstream(dir_ / "nginx.conf") << "worker_processes 1;\n"
                                          "events { worker_connections 1024; }\n"
                                          "http {\n"
                                          "  access_log off;\n"
                                          "  default_type application/json;\n"
                                          "  client_body_temp_path "
                                       << d << "/body;\n"
                                       << "  proxy_temp_path " << d << "/proxy;\n"
                                       << "  fastcgi_temp_path " << d << "/fastcgi;\n"
                                       << "  uwsgi_temp_path " << d << "/uwsgi;\n"
                                       << "  scgi_temp_path " << d << "/scgi;\n"
                                       << "  server {\n"
                                          "    listen 127.0.0.1:"
                                       << port_ << ";\n"
                                       << "    root " << d << "/www;\n"
                                       << "  }\n"
                                          "}\n";
    const std::string conf = d + "/nginx.conf";
    const std::string globals = "daemon off; pid " + d + "/nginx.pid; error_log stderr;";
    std::vector<std::string> words = {kProgram, "-p", d, "-c", conf, "-g", globals};
    std::vector<char*> argv;
    for (std::string& word : words)
      argv.push_back(word.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, kProgram, nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
      return "could not start it";
    }
    for (int tries = 0; tries < 500; ++tries) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "it exited at start";
      }
      httplib::Client probe("127.0.0.1", port_);
      if (auto reply = probe.Get(path); reply && reply->status == 200) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "it did not answer within 5 s";
  }

  int port() const { return port_; }

  ~Nginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

void print_load_row(const char* name, int clients, const LoadFigures& figures) {
  std::printf("%-28s %8d %12.0f %9.3f %9.3f %9ld\n", name, clients, figures.per_second, figures.p50_ms,
              figures.p99_ms, figures.failures);
}

void print_asked(const char* name, const Asked& asked) {
  const Percentiles p = percentiles(asked.ms);
  std::printf("%-28s %8zu %9.3f %9.3f %9ld %6ld   (goal p99 <= 50 ms, no 503)\n", name, asked.ms.size(),
              p.p50, p.p99, asked.non_200, asked.busy);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3.0;
  std::size_t relay_mib = 512;
  double crowd_seconds = 15.0;
  double viewer_seconds = 10.0;
  {
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
      const std::string_view arg = argv[i];
      if ((arg == "--crowd-seconds" || arg == "--viewer-seconds") && i + 1 < argc) {
        (arg == "--crowd-seconds" ? crowd_seconds : viewer_seconds) = std::atof(argv[++i]);
      } else if (!arg.starts_with("--") && positional == 0) {
        seconds = std::atof(argv[i]);
        ++positional;
      } else if (!arg.starts_with("--") && positional == 1) {
        relay_mib = static_cast<std::size_t>(std::atol(argv[i]));
        ++positional;
      } else {
        std::fprintf(stderr,
                     "usage: bench_service [seconds per load run] [relay MiB] [--crowd-seconds N] "
                     "[--viewer-seconds N]\n");
        return 2;
      }
    }
  }

  // What the embedded service adds to a first click, on the program's own road: the route made
  // ready (the nine real extractors made, the service started on a free port, the connect-to
  // entries set), the front page's cookies and the signed POST through web_request. Douyin's
  // extractor is swapped for the memory site so the site's own time stays out. Beside it the
  // same click against the service once it runs.
  std::unique_ptr<service::Server> embedded;
  resolve::use_service({}, [&embedded]() -> std::optional<resolve::ServiceAddress> {
    std::vector<std::unique_ptr<service::Extractor>> nine = service::sites::make_all();
    std::erase_if(nine, [](const auto& site) { return site->service_path() == "/video/douyin"; });
    nine.push_back(std::make_unique<MemorySite>());
    service::ServerOptions options = bench_options();
    options.relay_at_listen_address = true;
    embedded = std::make_unique<service::Server>(service::Registry(std::move(nine)), std::move(options));
    embedded->start();
    return resolve::ServiceAddress{.host = "127.0.0.1", .port = embedded->port()};
  });
  const resolve::SiteRule* douyin = resolve::classify_link("https://v.douyin.com/first/");
  auto program_click = [douyin](const std::string& link) {
    const auto began = Clock::now();
    net::Text cookies = resolve::fetch_service_cookies();
    script::JsonDocument document;
    resolve::query_parse_service(*douyin, service::sign_form(link, "1"), cookies, document);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    if (document.GetText("code") != "200") std::printf("a click on %s was not answered\n", link.c_str());
    return ms;
  };
  // The program has made requests before its first click (the version check at start), so
  // libcurl's and OpenSSL's one-time set-up is not the service's to pay.
  (void)net::fetch({.url = "http://127.0.0.1:9/", .connect_timeout_ms = 1000});
  const double first_ms = program_click("https://v.douyin.com/first/");
  double warm_ms = 1e9;
  for (int i = 0; i < 5; ++i)
    warm_ms = std::min(warm_ms, program_click("https://v.douyin.com/warm" + std::to_string(i) + "/"));
  resolve::forget_service();
  embedded->stop();
  std::printf(
      "embedded service, the program's road: first click %.2f ms, a click once it runs %.2f ms, "
      "added by the start %.2f ms (goal <= 20 ms)\n\n",
      first_ms, warm_ms, first_ms - warm_ms);

  // A crowd that trickles its request heads, beside one client that asks for /healthz.
  {
    constexpr int kConnections = 1000;
    constexpr int kSources = 40;  // 25 connections each, under the cap of 32 per address
    constexpr std::chrono::milliseconds kInterval{500};
    const CrowdFigures crowd = trickling_crowd(kConnections, kSources, kInterval, crowd_seconds);
    std::printf(
        "trickling crowd: %d connections from %d addresses, a byte of the head every %lld ms each, "
        "%.1f s\n",
        kConnections, kSources, static_cast<long long>(kInterval.count()), crowd_seconds);
    std::printf("%-28s %8s %9s %9s %9s %6s\n", "client from 127.0.0.1", "requests", "p50 ms", "p99 ms",
                "non-200", "503");
    print_asked("GET /healthz", crowd.healthz);
    // The asking client's thread is the bench's, not the service's.
    const int added = crowd.during.threads_peak - 1 - crowd.threads_before;
    std::printf(
        "%-28s %d before the service, %d with it idle, peak %d during the crowd (one of them the "
        "asking client's): the service adds %d (goal <= 16)\n",
        "threads", crowd.threads_before, crowd.threads_idle, crowd.during.threads_peak, added);
    std::printf(
        "%-28s %ld KiB resident before the service, peak %ld KiB = %.1f MiB during the crowd "
        "(goal <= 64 MiB)\n",
        "memory", crowd.rss_before_kib, crowd.during.rss_peak_kib,
        static_cast<double>(crowd.during.rss_peak_kib) / 1024);
    std::printf(
        "%-28s %d open at the start; the service ended %ld during the run (replies: %s), each "
        "reopened; %ld connects refused\n\n",
        "the crowd", crowd.opened, crowd.closed, statuses_text(crowd.statuses).c_str(), crowd.refused);
  }

  // The service the load and relay figures measure, with its session cookie.
  service::Registry registry;
  registry.add(std::make_unique<MemorySite>());
  service::Server svc(std::move(registry), bench_options());
  svc.start();
  std::string cookie;
  {
    httplib::Client client("127.0.0.1", svc.port());
    auto page = client.Get("/");
    const std::string set_cookie = page ? page->get_header_value("Set-Cookie") : "";
    cookie = set_cookie.substr(0, set_cookie.find(';'));
  }

  // The reference: cpp-httplib as it comes, answering every POST with a constant.
  httplib::Server bare;
  // Replies go out as a head and a body; without this the reference would wait on delayed ACKs.
  bare.set_tcp_nodelay(true);
  bare.Post("/video/douyin", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"code":200})", "application/json");
  });
  const int bare_port = bare.bind_to_any_port("127.0.0.1");
  std::thread bare_thread([&] { bare.listen_after_bind(); });
  while (!bare.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::printf("signed resolutions, %.1f s per run (%u cores)\n", seconds,
              std::thread::hardware_concurrency());
  std::printf("%-28s %8s %12s %9s %9s %9s\n", "server", "clients", "requests/s", "p50 ms", "p99 ms",
              "failures");
  for (const int clients : {1, 16}) {
    const LoadFigures ours = load(svc.port(), clients, seconds, cookie);
    const LoadFigures reference = load(bare_port, clients, seconds, cookie);
    std::printf("%-28s %8d %12.0f %9.3f %9.3f %9ld\n", "vidparse-service", clients, ours.per_second,
                ours.p50_ms, ours.p99_ms, ours.failures);
    std::printf("%-28s %8d %12.0f %9.3f %9.3f %9ld\n", "bare cpp-httplib constant", clients,
                reference.per_second, reference.p50_ms, reference.p99_ms, reference.failures);
    std::printf("%-28s %8d %11.2fx   (goal >= 0.5x and >= 5000/s)\n", "ratio", clients,
                reference.per_second > 0 ? ours.per_second / reference.per_second : 0.0);
  }

  // The relay: a large video from an origin that wants the Referer, through the relay and
  // straight, each fetched by curl into /dev/null.
  const std::size_t size = relay_mib << 20;
  httplib::Server origin;
  origin.Get("/video.mp4", [size](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Referer") != kReferer) {
      res.status = 403;
      return;
    }
    res.set_content_provider(size, "video/mp4",
                             [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               static const std::string block(1 << 16, 'v');
                               return sink.write(block.data(), std::min(length, block.size() - offset % 16));
                             });
  });
  // A thread for each of the relay viewers' upstream transfers (cpp-httplib's pool would serve 8).
  origin.new_task_queue = [] { return new httplib::ThreadPool(96); };
  const int origin_port = origin.bind_to_any_port("127.0.0.1");
  std::thread origin_thread([&] { origin.listen_after_bind(); });
  while (!origin.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string origin_url = "http://127.0.0.1:" + std::to_string(origin_port) + "/video.mp4";
  const std::string token =
      service::make_relay_token(svc.service().keys(), {.url = origin_url,
                                                       .headers = {{"Referer", std::string(kReferer)}},
                                                       .expires = service::Service::unix_now() + 600});
  const std::string relay_url = svc.url() + "/relay/" + token;

  const long rss_before = rss_kib();
  const double straight = curl_seconds(origin_url);
  const double relayed = curl_seconds(relay_url);
  const long peak_after = peak_rss_kib();
  const double mib = static_cast<double>(relay_mib);
  std::printf("\nrelay, %zu MiB into /dev/null with curl\n", relay_mib);
  if (straight > 0 && relayed > 0) {
    std::printf("%-28s %10.0f MiB/s\n", "curl straight from origin", mib / straight);
    std::printf("%-28s %10.0f MiB/s\n", "curl through the relay", mib / relayed);
    std::printf("%-28s %10.2fx   (goal >= 0.9x)\n", "ratio", straight / relayed);
  } else {
    std::printf("a curl run failed (straight %.3f s, relayed %.3f s)\n", straight, relayed);
  }
  std::printf("%-28s %10ld KiB resident before, peak %ld KiB (origin and service in this process)\n",
              "memory", rss_before, peak_after);

  // Viewers of a relayed video at a viewer's pace, beside a client that asks for a cached parse
  // and /healthz.
  const std::string parse_target = "/api/v1/parse?url=https%3A%2F%2Fv.douyin.com%2Fcached%2F";
  std::string parse_body;
  {
    httplib::Client client("127.0.0.1", svc.port());
    // The first answer puts the work in the cache.
    auto reply = client.Get(parse_target);
    reply = client.Get(parse_target);
    if (reply && reply->status == 200)
      parse_body = reply->body;
    else
      std::printf("\nthe cached parse was not answered: %s\n",
                  reply ? std::to_string(reply->status).c_str() : "no reply");
  }
  {
    constexpr int kViewers = 64;
    constexpr double kRate = 256 * 1024;
    const ViewerFigures viewers =
        relay_viewers(svc.port(), "/relay/" + token, parse_target, kViewers, kRate, viewer_seconds);
    std::printf("\nrelay viewers: %d clients from %d addresses reading at %.0f KiB/s each, %.1f s\n",
                kViewers, (kViewers + 15) / 16, kRate / 1024, viewer_seconds);
    std::printf("%-28s %8s %9s %9s %9s %6s\n", "client from 127.0.0.1", "requests", "p50 ms", "p99 ms",
                "non-200", "503");
    print_asked("GET /api/v1/parse cached", viewers.parse);
    print_asked("GET /healthz", viewers.healthz);
    std::printf(
        "%-28s %d connected (replies: %s), %ld ended early; %.0f KiB/s each on average, the slowest "
        "%.0f KiB/s (asked %.0f)\n",
        "viewers", viewers.connected, statuses_text(viewers.statuses).c_str(), viewers.ended,
        viewers.mean_kib_s, viewers.least_kib_s, kRate / 1024);
    std::printf(
        "%-28s %d threads and %ld KiB resident before, peak %d and %ld KiB meanwhile (the origin, with a "
        "thread per transfer, and the service in this process)\n",
        "process", viewers.threads_before, viewers.rss_before_kib, viewers.during.threads_peak,
        viewers.during.rss_peak_kib);
  }

  origin.stop();
  origin_thread.join();
  bare.stop();
  bare_thread.join();

  // A cached parse under load, beside nginx serving the same reply bytes as a static file.
  std::printf("\ncached GET /api/v1/parse (a %zu-byte reply), %.1f s per run\n", parse_body.size(), seconds);
  std::printf("%-28s %8s %12s %9s %9s %9s\n", "server", "clients", "requests/s", "p50 ms", "p99 ms",
              "failures");
  constexpr int kParseClients = 16;
  const LoadFigures cached = load_get(svc.port(), kParseClients, seconds, parse_target);
  print_load_row("vidparse-service", kParseClients, cached);
  if (::access(Nginx::kProgram, X_OK) != 0) {
    std::printf("%-28s not measured: %s is missing (scripts/install-deps.sh installs it)\n",
                "nginx static file", Nginx::kProgram);
  } else {
    Nginx nginx;
    if (const std::string why = nginx.start("/api/v1/parse", parse_body); !why.empty()) {
      std::printf("%-28s not measured: %s\n", "nginx static file", why.c_str());
    } else {
      const LoadFigures reference = load_get(nginx.port(), kParseClients, seconds, parse_target);
      print_load_row("nginx static file", kParseClients, reference);
      std::printf("%-28s %8d %11.2fx\n", "ratio", kParseClients,
                  reference.per_second > 0 ? cached.per_second / reference.per_second : 0.0);
    }
  }

  svc.stop();
  return 0;
}
