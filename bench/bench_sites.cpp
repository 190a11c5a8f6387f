// The nine sites through the service, against the site simulator, each beside a reference from
// the same run:
//   per site, the time of one resolution through GET /api/v1/parse (p50, p99) over one keep-alive
//   client, beside one bare request to the same simulator through the same fetch path;
//   the service's peak memory (VmHWM) over a run of mixed resolutions, beside the same service
//   idle after start.
//
// The service runs as a child process (this program again, with --serve), so its memory is its
// own. It goes out through https_proxy/http_proxy to the simulator, with no cache and no pacing:
// every resolution reaches the simulated site, and none waits for its host's slot.
//
//   bench_sites [resolutions, default 1000]

#include <httplib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "net/fetch.h"
#include "service/server.h"
#include "service/sites/sites.h"
#include "tools/sitesim/simulator.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The child: the service with the nine sites on a free port; serves until its input closes.
int serve(const std::string& ca_file) {
  service::Server server(
      service::Registry(service::sites::make_all()),
      service::ServerOptions{.host = "127.0.0.1",
                             .port = 0,
                             .limits = {.resolutions_per_minute = 0},
                             .service = {.cache_entries = 0},
                             .upstream = {.ca_file = ca_file, .pace = std::chrono::milliseconds(0)}});
  server.start();
  std::cout << "listening on " << server.url() << std::endl;
  char byte;
  while (::read(0, &byte, 1) > 0) {
  }
  server.stop();
  return 0;
}

// "VmHWM" or "VmRSS" of a process, in kB; -1 when unreadable.
long status_kb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

struct Child {
  pid_t pid = -1;
  int to_child = -1;  // closing it ends the child
  std::string url{};
};

// Starts this program with --serve in an environment that routes its outbound side to `proxy`.
Child start_service(const std::string& proxy, const std::string& ca_file) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return {};
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "https_proxy" || name == "http_proxy" || name == "HTTPS_PROXY" || name == "no_proxy" ||
        name == "NO_PROXY" || name == "all_proxy" || name == "ALL_PROXY")
      continue;
    env_text.push_back(entry);
  }
  env_text.push_back("https_proxy=" + proxy);
  env_text.push_back("http_proxy=" + proxy);
  env_text.push_back("no_proxy=127.0.0.1,localhost");
  std::vector<char*> env;
  for (auto& entry : env_text)
    env.push_back(entry.data());
  env.push_back(nullptr);
  std::string self = "/proc/self/exe", flag = "--serve", ca = ca_file;
  char* argv[] = {self.data(), flag.data(), ca.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  Child child;
  const int failed = posix_spawn(&child.pid, "/proc/self/exe", &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (failed != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return {};
  }
  child.to_child = in[1];
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n')
    line += c;
  ::close(out[0]);
  const std::string prefix = "listening on ";
  if (line.rfind(prefix, 0) == 0) child.url = line.substr(prefix.size());
  return child;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--serve") == 0) return serve(argv[2]);
  const int resolutions = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (resolutions <= 0) {
    std::fprintf(stderr, "usage: bench_sites [resolutions]\n");
    return 2;
  }

  sitesim::Simulator simulator;
  simulator.start();
  Child child = start_service(simulator.proxy_url(), simulator.ca_file());
  if (child.url.empty()) {
    std::fprintf(stderr, "bench_sites: the service did not start\n");
    return 1;
  }
  const long idle_hwm = status_kb(child.pid, "VmHWM");

  // Every input of every work, the sites taken in turn (one input of each, then the next of
  // each): a mix of sites and of outcomes (videos, pictures, deleted works, refusals, fallbacks)
  // as users bring them, whatever the number of resolutions asked for.
  struct Case {
    std::string site;
    std::string text;
  };
  std::map<std::string, std::vector<Case>> by_site;
  for (const sitesim::Work* work : simulator.works()) {
    for (const auto& input : work->inputs)
      by_site[work->site].push_back({work->site, input.text});
  }
  std::vector<Case> cases;
  for (std::size_t round = 0;; ++round) {
    const std::size_t before = cases.size();
    for (const auto& [site, inputs] : by_site) {
      if (round < inputs.size()) cases.push_back(inputs[round]);
    }
    if (cases.size() == before) break;
  }

  httplib::Client client(child.url);
  client.set_keep_alive(true);
  client.set_read_timeout(60, 0);
  std::map<std::string, std::vector<double>> times;
  std::map<std::string, int> resolved;
  long failures = 0;
  simulator.clear_requests();
  const auto run_start = Clock::now();
  for (int i = 0; i < resolutions; ++i) {
    const Case& c = cases[static_cast<std::size_t>(i) % cases.size()];
    const auto start = Clock::now();
    const auto reply = client.Get("/api/v1/parse?url=" + sitesim::percent_encode(c.text));
    times[c.site].push_back(ms_since(start));
    if (!reply) {
      ++failures;
    } else if (reply->status == 200) {
      ++resolved[c.site];
    }
  }
  const double run_s = ms_since(run_start) / 1000;
  const std::size_t upstream_requests = simulator.requests().size();
  const long peak_hwm = status_kb(child.pid, "VmHWM");

  // Douyin's links one at a time against the 2026 share page (it carries no data), beside
  // Kuaishou's: first with slidesinfo answering, then with it down as well, so that only the
  // detail API is left; the site must see the empty page at once and then go straight to the
  // route that answered.
  const sitesim::Work* douyin_2026 = simulator.find_work("douyin-video-2026");
  const sitesim::Work* kuaishou_video = simulator.find_work("kuaishou-video");
  std::map<std::string, std::vector<double>> video_times;
  auto time_links = [&](const std::string& label, const sitesim::Work& work, int count) {
    for (int i = 0; i < count; ++i) {
      const auto& input = work.inputs[static_cast<std::size_t>(i) % work.inputs.size()];
      const auto start = Clock::now();
      const auto reply = client.Get("/api/v1/parse?url=" + sitesim::percent_encode(input.text));
      if (reply && reply->status == 200) video_times[label].push_back(ms_since(start));
    }
  };
  if (douyin_2026 && kuaishou_video) {
    time_links("kuaishou", *kuaishou_video, 200);
    time_links("douyin", *douyin_2026, 200);
    simulator.set_route_broken(douyin_2026->id, "D1");
    time_links("douyin, D1 down", *douyin_2026, 200);
    simulator.reset_switches();
  }

  ::close(child.to_child);
  int status = 0;
  rusage usage{};
  ::wait4(child.pid, &status, 0, &usage);

  // The reference: one request to the site's simulated host (its first work's cover), through
  // net::fetch as the service sends it (the proxy, TLS, a new connection each time).
  std::map<std::string, std::vector<double>> bare;
  for (const sitesim::Site& site : simulator.sites()) {
    std::string cover;
    for (const sitesim::Work& work : site.works) {
      if (!work.expect.cover.empty()) {
        cover = work.expect.cover;
        break;
      }
    }
    if (cover.empty()) continue;
    for (int i = 0; i < 50; ++i) {
      const auto start = Clock::now();
      const net::Response response = net::fetch({.url = cover,
                                                 .proxy_mode = net::ProxyMode::named,
                                                 .proxy = simulator.proxy_url(),
                                                 .ca_file = simulator.ca_file(),
                                                 .body_limit = std::size_t{8} << 20});
      if (response.status == 200) bare[site.name].push_back(ms_since(start));
    }
  }

  std::printf(
      "%d resolutions through GET /api/v1/parse, one keep-alive client, no cache, no pacing: %.1f s, "
      "%zu requests to the simulated sites, %ld without a reply\n\n",
      resolutions, run_s, upstream_requests, failures);
  std::printf("%-10s %6s %8s %9s %9s   %s\n", "site", "asked", "resolved", "p50 ms", "p99 ms",
              "reference: one bare request p50 / p99 ms");
  for (const sitesim::Site& site : simulator.sites()) {
    const auto& t = times[site.name];
    std::printf("%-10s %6zu %8d %9.2f %9.2f   %.2f / %.2f\n", site.name.c_str(), t.size(),
                resolved[site.name], percentile(t, 0.5), percentile(t, 0.99),
                percentile(bare[site.name], 0.5), percentile(bare[site.name], 0.99));
  }
  std::printf(
      "\nvideo links one at a time, no cache, the 2026 Douyin share page (goal: Douyin p50 <= 400 ms; "
      "1540 ms before the empty page was recognised):\n");
  for (const char* label : {"douyin", "douyin, D1 down", "kuaishou"}) {
    const auto& t = video_times[label];
    std::printf("%-16s %4zu resolved   p50 %8.2f ms   p99 %8.2f ms\n", label, t.size(), percentile(t, 0.5),
                percentile(t, 0.99));
  }
  std::printf(
      "\nservice peak memory (VmHWM): %ld kB after the run, beside %ld kB idle after start "
      "(getrusage maxrss at exit: %ld kB)\n",
      peak_hwm, idle_hwm, usage.ru_maxrss);
  return failures == 0 ? 0 : 1;
}
