// What clients share on one service: crowds that trickle or stop reading leave everyone else
// served, a site's pace is a schedule with refusals that say when to come back, a client that
// leaves takes its job along, stop() ends whatever runs, framing errors are refused at once, and
// one client's share of the sites is its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <span>
#include <thread>

#include "tests/service/media_origin.h"
#include "tests/service/service_fixture.h"

namespace {

using nlohmann::json;
using testing_support::connect_from;
using testing_support::connect_local;
using testing_support::raw_header;
using testing_support::raw_status;
using testing_support::read_all;
using testing_support::read_head;
using testing_support::send_all;
using testing_support::ServiceServerTest;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Threads of this process: the service's, its clients' and its origins' alike.
long thread_count() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                       std::filesystem::directory_iterator());
}

// Waits (bounded) until `done` holds; whether it did.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto until = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string api_target(const std::string& link) {
  return "/api/v1/parse?url=" + httplib::detail::encode_query_param(link);
}

// One API request from `address`, its connection closed after the reply.
std::string api_from(const char* address, int port, const std::string& link) {
  const int fd = connect_from(address, port);
  if (fd < 0) return {};
  send_all(fd, "GET " + api_target(link) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  std::string response = read_all(fd, 8s);
  ::close(fd);
  return response;
}

class Shared : public ServiceServerTest {
 public:
  const testing_support::MemorySite& douyin() const {
    for (const testing_support::MemorySite* site : sites)
      if (site->service_path() == "/video/douyin") return *site;
    throw std::logic_error("no douyin among the memory sites");
  }

  // GET /api/v1/parse from 127.0.0.1: its status, JSON body and time taken.
  struct Answer {
    int status = 0;
    json body{};
    std::string retry_after{};
    Clock::duration took{};
  };
  Answer api(const std::string& link) const {
    const auto began = Clock::now();
    auto reply = client().Get(api_target(link).c_str());
    Answer answer{.took = Clock::now() - began};
    if (!reply) return answer;
    answer.status = reply->status;
    answer.body = json::parse(reply->body, nullptr, false);
    answer.retry_after = reply->get_header_value("Retry-After");
    return answer;
  }

  std::vector<std::string> log_with(std::string_view text) {
    std::vector<std::string> found;
    for (const std::string& line : logged())
      if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
  }
};

// --- crowds -------------------------------------------------------------------------------------

// Connections from 127.0.0.2 on, doing something hostile, while 127.0.0.1 is served.
class Crowd {
 public:
  virtual ~Crowd() { leave(); }
  // What the crowd needs before it comes (an origin, an address to ask for).
  virtual void prepare(Shared&) {}
  // Connects and sets to work; returns once the crowd holds the service.
  virtual void gather(int port) = 0;
  void leave() {
    for (const int fd : sockets)
      if (fd >= 0) ::close(fd);
    sockets.clear();
  }
  // 127.0.0.2, 127.0.0.3, ...: `per_address` connections each, below the per-client cap.
  static std::string address(std::size_t index, std::size_t per_address) {
    return "127.0.0." + std::to_string(2 + index / per_address);
  }
  std::vector<int> sockets;
  std::string received;  // what each connection has been sent while the crowd holds (its start)
};

// Clients that send a request head one byte every 200 ms, never finishing it within the test.
class Tricklers : public Crowd {
 public:
  ~Tricklers() override { stop(); }
  void gather(int port) override {
    for (std::size_t i = 0; i < 100; ++i)
      sockets.push_back(connect_from(address(i, 20).c_str(), port));
    trickle_ = std::thread([this] {
      const std::string head = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 'a');
      for (std::size_t at = 0; at < head.size() && !stop_; ++at) {
        for (const int fd : sockets)
          if (fd >= 0) ::send(fd, &head[at], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        for (int i = 0; i < 10 && !stop_; ++i)
          std::this_thread::sleep_for(20ms);
      }
    });
    std::this_thread::sleep_for(500ms);  // a few bytes each are in
  }
  void stop() {
    stop_ = true;
    if (trickle_.joinable()) trickle_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread trickle_;
};

// A media host whose videos (256 MiB) outweigh every buffer on the way, with a thread for each of
// many transfers, so that what stalls a transfer is the viewer alone. It wants the site's Referer.
class LargeMediaOrigin {
 public:
  explicit LargeMediaOrigin(std::size_t threads) {
    httplib::Server& server = server_.server();
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // Longer than the test: a stalled transfer stays stalled instead of being given up.
    server.set_write_timeout(10, 0);
    server.Get(R"(/video/.+)", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Referer") != testing_support::kMemoryReferer) {
        res.status = 403;
        return;
      }
      ++gets_;
      res.set_content_provider(std::size_t{256} << 20, "video/mp4",
                               [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                 static const std::string piece = testing_support::media_bytes(1 << 16);
                                 return sink.write(piece.data(), std::min(length, piece.size()));
                               });
    });
    server_.start();
    // Once a request was served its pool runs: its threads are counted from here on.
    httplib::Client("127.0.0.1", server_.port()).Get("/video/warm.mp4");
  }
  int port() const { return server_.port(); }
  int gets() const { return gets_; }

 private:
  std::atomic<int> gets_{0};
  testing_support::LocalServer server_;
};

// Viewers of a relayed video that never read a byte of it.
class StalledViewers : public Crowd {
 public:
  StalledViewers() { received = "HTTP/1.1 200"; }
  ~StalledViewers() override { leave(); }  // before the origin goes, so its transfers end
  void prepare(Shared& test) override {
    origin_ = std::make_unique<LargeMediaOrigin>(kViewers + 8);
    const Shared::Answer answer =
        test.api("https://v.douyin.com/big?referer=1&media=" + std::to_string(origin_->port()));
    ASSERT_EQ(answer.status, 200) << answer.body;
    const std::string address = answer.body["videos"][0];
    ASSERT_NE(address.find("/relay/"), std::string::npos) << address;
    path_ = address.substr(address.find("/relay/"));
  }
  void gather(int port) override {
    ASSERT_FALSE(path_.empty());
    for (std::size_t i = 0; i < kViewers; ++i) {
      const int fd = connect_from(address(i, 10).c_str(), port, 4096);
      if (fd >= 0) send_all(fd, "GET " + path_ + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      sockets.push_back(fd);
    }
    // Every viewer's transfer has begun.
    ASSERT_TRUE(wait_until([this] { return origin_->gets() >= static_cast<int>(kViewers); }, 5s))
        << origin_->gets() << " of " << kViewers << " transfers began";
  }

 private:
  static constexpr std::size_t kViewers = 40;
  std::unique_ptr<LargeMediaOrigin> origin_;
  std::string path_;
};

struct CrowdCase {
  const char* name;
  std::size_t connections;
  std::function<std::unique_ptr<Crowd>()> make;
};
void PrintTo(const CrowdCase& row, std::ostream* out) {
  *out << row.name;
}

class Crowds : public Shared, public ::testing::WithParamInterface<CrowdCase> {};

// The old core gave each connection a thread of its own, and held everyone else up once its
// threads were taken.
TEST_P(Crowds, OthersAreServedPromptlyAndTheCrowdCostsNoThreads) {
  start();
  const std::string cached = "https://v.douyin.com/cached/";
  ASSERT_EQ(api(cached).status, 200);
  std::unique_ptr<Crowd> crowd = GetParam().make();
  crowd->prepare(*this);
  ASSERT_FALSE(HasFatalFailure());
  const int calls = douyin().calls();
  const long threads = thread_count();
  crowd->gather(server->port());
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(crowd->sockets.size(), GetParam().connections);
  EXPECT_EQ(std::count(crowd->sockets.begin(), crowd->sockets.end(), -1), 0);

  for (int probe = 0; probe < 4; ++probe) {
    SCOPED_TRACE("probe " + std::to_string(probe));
    const auto began = Clock::now();
    auto health = client().Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_LT(Clock::now() - began, 5s);
    const Answer parse = api(cached);
    EXPECT_EQ(parse.status, 200) << parse.body;
    EXPECT_LT(parse.took, 5s);
    std::this_thread::sleep_for(250ms);
  }
  // A few threads at most (the test's own trickler among them), not one per connection.
  const long grown = thread_count() - threads;
  EXPECT_LE(grown, 4) << threads << " threads before the crowd";
  RecordProperty("threads_grown", static_cast<int>(grown));
  EXPECT_EQ(douyin().calls(), calls);  // the cached link stayed cached

  // None of the crowd was turned away: each has what it should by now, and no more.
  int unlike = 0;
  std::string example;
  for (const int fd : crowd->sockets) {
    char start[12] = {};
    const ssize_t got = ::recv(fd, start, sizeof start, MSG_PEEK | MSG_DONTWAIT);
    const std::string seen(start, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (seen != crowd->received) {
      ++unlike;
      example = seen;
    }
  }
  EXPECT_EQ(unlike, 0) << "one had \"" << example << "\" instead of \"" << crowd->received << "\"";
  for (const std::string& line : logged())
    EXPECT_EQ(line.find(" 503 "), std::string::npos) << line;

  const auto stopping = Clock::now();
  server->stop();
  EXPECT_LT(Clock::now() - stopping, 2s);
}

INSTANTIATE_TEST_SUITE_P(
    Shared, Crowds,
    ::testing::Values(CrowdCase{"trickling_heads", 100, [] { return std::make_unique<Tricklers>(); }},
                      CrowdCase{"viewers_that_never_read", 40,
                                [] { return std::make_unique<StalledViewers>(); }}),
    [](const ::testing::TestParamInfo<CrowdCase>& info) { return std::string(info.param.name); });

// --- a site's pace --------------------------------------------------------------------------------

// The old core slept out the pace on a thread per request: the tenth of a burst waited nine
// seconds. Now the slots within the longest wait are booked and the rest told when to come back.
TEST_F(Shared, ABurstForOneSiteGetsItsSlotsAndTheRestAreToldWhenToComeBack) {
  service::ServerOptions options;
  options.upstream.pace = 1000ms;
  options.limits.longest_pace_wait = 2000ms;
  options.limits.resolutions_per_minute = 0;
  start(options);
  constexpr int kBurst = 10;
  std::vector<Answer> answers(kBurst);
  std::vector<std::thread> clients;
  for (int i = 0; i < kBurst; ++i)
    clients.emplace_back(
        [this, i, &answers] { answers[i] = api("https://v.douyin.com/burst" + std::to_string(i) + "/"); });
  for (std::thread& client : clients)
    client.join();
  int resolved = 0;
  int refused = 0;
  for (const Answer& answer : answers) {
    if (answer.status == 200) {
      ++resolved;
      continue;
    }
    ++refused;
    EXPECT_EQ(answer.status, 429) << answer.body;
    EXPECT_EQ(answer.body["error"], "risk_control") << answer.body;
    EXPECT_GE(std::atoi(answer.retry_after.c_str()), 1) << "Retry-After: " << answer.retry_after;
    EXPECT_LT(answer.took, 2s);  // at once, not after a slot
  }
  // Slots at 0, 1 and 2 s fit the longest wait (a fourth only for a request a second late).
  EXPECT_GE(resolved, 3);
  EXPECT_GE(refused, kBurst - 4);
  EXPECT_EQ(resolved + refused, kBurst);
  EXPECT_EQ(douyin().calls(), resolved);  // the site saw only the resolved ones
}

// --- a client that leaves -----------------------------------------------------------------------

// The old core resolved a link for a client long gone, spending the site's patience on nobody.
TEST_F(Shared, AClientThatLeavesBeforeItsTurnTakesItsJobAlong) {
  service::ServerOptions options;
  options.upstream.pace = 2000ms;
  start(options);
  ASSERT_EQ(api("https://v.douyin.com/first/").status, 200);
  const auto first = Clock::now();
  ASSERT_EQ(douyin().calls(), 1);

  const int fd = connect_local(server->port());
  ASSERT_GE(fd, 0);
  send_all(fd, "GET " + api_target("https://v.douyin.com/left/") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ::close(fd);

  ASSERT_TRUE(wait_until([this] { return !log_with("GET /api/v1/parse 499").empty(); }, 5s))
      << ::testing::PrintToString(logged());
  EXPECT_NE(log_with("GET /api/v1/parse 499")[0].find("client gone"), std::string::npos)
      << log_with("GET /api/v1/parse 499")[0];
  // Past the slot it would have had: the site never saw the link.
  std::this_thread::sleep_until(first + 2500ms);
  EXPECT_EQ(douyin().calls(), 1);
}

// --- stop() during a burst ----------------------------------------------------------------------

// A site that holds every resolution: in its own pause, or in a fetch from a host that never
// answers (it takes connections and reads nothing).
class HoldingSite : public service::Extractor {
 public:
  enum class Way { pause, silent_fetch };
  HoldingSite(Way way, int silent_port) : way_(way), silent_port_(silent_port) {}
  std::string_view service_path() const override { return "/video/holding"; }
  std::span<const std::string_view> domains() const override { return kDomains; }
  service::Outcome resolve(std::string_view, service::Upstream& upstream) const override {
    ++calls_;
    if (way_ == Way::pause) {
      upstream.pause(10s);
    } else {
      net::Request request{.url = "http://127.0.0.1:" + std::to_string(silent_port_) + "/w"};
      request.proxy_mode = net::ProxyMode::none;
      upstream.fetch(std::move(request));
    }
    return service::Error{.kind = service::ErrorKind::upstream_unreachable, .detail = "held"};
  }
  int calls() const { return calls_; }

 private:
  static constexpr std::string_view kDomainList[] = {"holding.example"};
  static constexpr std::span<const std::string_view> kDomains{kDomainList};
  Way way_;
  int silent_port_;
  mutable std::atomic<int> calls_{0};
};

// A port on 127.0.0.1 that takes connections into its backlog and never answers.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

struct HoldCase {
  const char* name;
  HoldingSite::Way way;
};
void PrintTo(const HoldCase& row, std::ostream* out) {
  *out << row.name;
}

class StopDuringABurst : public Shared, public ::testing::WithParamInterface<HoldCase> {};

// The old core's stop() waited for every resolution to end by itself.
TEST_P(StopDuringABurst, EndsWithinTwoSeconds) {
  SilentListener silent;
  auto site = std::make_unique<HoldingSite>(GetParam().way, silent.port());
  const HoldingSite& holding = *site;
  registry = service::Registry();
  registry.add(std::move(site));
  service::ServerOptions options;
  options.upstream.pace = 0ms;
  options.limits.resolutions_per_minute = 0;
  start(options);
  constexpr int kRequests = 20;
  const int resolvers = static_cast<int>(service::Limits{}.resolvers);
  std::vector<int> sockets;
  for (int i = 0; i < kRequests; ++i) {
    const int fd = connect_local(server->port());
    ASSERT_GE(fd, 0);
    send_all(fd, "GET " + api_target("http://www.holding.example/w/" + std::to_string(i)) +
                     " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    sockets.push_back(fd);
  }
  // Every resolver holds one; the rest wait for a resolver.
  ASSERT_TRUE(wait_until([&] { return holding.calls() >= resolvers; }, 5s)) << holding.calls();

  const auto began = Clock::now();
  server->stop();
  const auto took = Clock::now() - began;
  EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_EQ(holding.calls(), resolvers);  // those that waited never reached the site
  for (const int fd : sockets) {
    // The connection was ended: whatever came, it ends now, not after the site's ten seconds.
    read_all(fd, 1s);
    char byte = 0;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << "still open";
    ::close(fd);
  }
}

INSTANTIATE_TEST_SUITE_P(Shared, StopDuringABurst,
                         ::testing::Values(HoldCase{"site_pause", HoldingSite::Way::pause},
                                           HoldCase{"fetch_without_answer", HoldingSite::Way::silent_fetch}),
                         [](const ::testing::TestParamInfo<HoldCase>& info) {
                           return std::string(info.param.name);
                         });

// --- framing --------------------------------------------------------------------------------------

struct FramingCase {
  const char* name;
  std::string request;
  int status;
};
void PrintTo(const FramingCase& row, std::ostream* out) {
  *out << row.name;
}

class Framing : public Shared, public ::testing::WithParamInterface<FramingCase> {};

// The old core read a body it could not delimit until the request time ran out (10 s) and then
// answered 408; an empty PUT waited the same. Each is answered at once now.
TEST_P(Framing, IsAnsweredAtOnceWithItsStatus) {
  start();  // the request time at its 10 s
  const int fd = connect_local(server->port());
  ASSERT_GE(fd, 0);
  const auto began = Clock::now();
  send_all(fd, GetParam().request);  // and the connection stays open: no end of input to go by
  const std::string head = read_head(fd, 5s);
  const auto took = Clock::now() - began;
  ::close(fd);
  EXPECT_EQ(raw_status(head), GetParam().status) << head << ::testing::PrintToString(logged());
  EXPECT_LT(took, 2s);
  auto health = client().Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

// A body on a path that takes none: well framed, it is read and answered 405, so a 400 is the
// framing's alone.
const std::string kPost = "POST /api/v1/parse HTTP/1.1\r\nHost: 127.0.0.1\r\n";
const std::string kForm = "POST /video/douyin HTTP/1.1\r\nHost: 127.0.0.1\r\n";
const std::string kChunks = "5\r\nlink=\r\n0\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Shared, Framing,
    ::testing::Values(
        FramingCase{"chunked", kPost + "Transfer-Encoding: chunked\r\n\r\n" + kChunks, 405},
        FramingCase{"length", kPost + "Content-Length: 5\r\n\r\nlink=", 405},
        FramingCase{"xchunked", kPost + "Transfer-Encoding: xchunked\r\n\r\n" + kChunks, 400},
        FramingCase{"xchunked_form", kForm + "Transfer-Encoding: xchunked\r\n\r\n" + kChunks, 400},
        FramingCase{"xchunked_get",
                    "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: xchunked\r\n\r\n", 400},
        FramingCase{"gzip_then_chunked", kPost + "Transfer-Encoding: gzip, chunked\r\n\r\n" + kChunks, 400},
        FramingCase{"length_and_chunked",
                    kPost + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n" + kChunks, 400},
        FramingCase{"length_not_a_number", kPost + "Content-Length: 1x\r\n\r\nl", 400},
        FramingCase{"two_lengths", kPost + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nlink=", 400},
        FramingCase{"empty_put", "PUT /api/v1/parse HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 405}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

// --- one client's share ---------------------------------------------------------------------------

// The old core had no share per client: one address could spend the sites' patience for all.
TEST_F(Shared, EachClientHasItsOwnShareOfTheSitesAndCachedLinksAreFree) {
  service::ServerOptions options;
  options.upstream.pace = 0ms;
  options.limits.resolutions_per_minute = 30;
  options.limits.resolution_burst = 3;
  start(options);
  const struct {
    const char* from;
    const char* work;
    int status;
  } steps[] = {
      {"127.0.0.1", "a", 200}, {"127.0.0.1", "b", 200}, {"127.0.0.1", "c", 200},  // the burst
      {"127.0.0.1", "a", 200}, {"127.0.0.1", "b", 200}, {"127.0.0.1", "a", 200},  // cached: free
      {"127.0.0.1", "d", 429},                                                    // a fourth site call
      {"127.0.0.2", "d", 200},                                                    // another client's share
      {"127.0.0.1", "d", 200},                                                    // now cached
      {"127.0.0.1", "e", 429},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.from) + " asks for " + step.work);
    const std::string response =
        api_from(step.from, server->port(), "https://v.douyin.com/" + std::string(step.work) + "/");
    EXPECT_EQ(raw_status(response), step.status) << response.substr(0, 300);
    if (step.status == 429) {
      EXPECT_GE(std::atoi(raw_header(response, "Retry-After").c_str()), 1) << response.substr(0, 300);
      EXPECT_EQ(json::parse(testing_support::raw_body_of(response), nullptr, false)["error"], "risk_control");
    }
  }
  EXPECT_EQ(douyin().calls(), 4);  // a, b, c, d
}

}  // namespace
