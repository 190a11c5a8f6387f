// Figures of the parse service, each beside a reference measured in the same run:
//   signed resolutions per second and p50/p99 latency with 1 and 16 keep-alive clients, against
//   a site answering from memory, beside a bare cpp-httplib server answering a constant;
//   relay throughput for a large video beside curl straight from the origin, and the memory the
//   relay took meanwhile;
//   what starting the embedded service adds to a first click, over the program's own road.
//
//   bench_service [seconds per load run, default 3] [relay MiB, default 512]

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

// `clients` threads, each over one keep-alive connection, posting signed forms for `seconds`.
LoadFigures load(int port, int clients, double seconds, const std::string& cookie) {
  std::vector<std::string> bodies;
  for (int i = 0; i < 1000; ++i) {
    bodies.push_back(service::sign_form(
        net::utf8_to_gbk_text("复制打开抖音 https://v.douyin.com/w" + std::to_string(i) + "/"),
        std::to_string(1000000 + i)));
  }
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
      const httplib::Headers headers = {{"Cookie", cookie}, {"Accept-Encoding", "gzip, deflate"}};
      std::size_t i = static_cast<std::size_t>(c);
      while (Clock::now() < until) {
        const auto began = Clock::now();
        auto reply = client.Post("/video/douyin", headers, bodies[i++ % bodies.size()],
                                 "application/x-www-form-urlencoded; charset=UTF-8");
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

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const std::size_t relay_mib = argc > 2 ? static_cast<std::size_t>(std::atol(argv[2])) : 512;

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

  origin.stop();
  origin_thread.join();
  bare.stop();
  bare_thread.join();
  svc.stop();
  return 0;
}
