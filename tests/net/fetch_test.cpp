// net::fetch against real servers on 127.0.0.1: what comes back, and why a failure failed.

#include "net/fetch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/trust.h"
#include "tests/support/files.h"
#include "tests/support/network_faults.h"
#include "tests/support/raw_server.h"
#include "tests/support/recording_server.h"
#include "tests/support/tls_server.h"

namespace net {
namespace {

using namespace std::chrono_literals;
using testing_support::raw_header_lines;
using testing_support::RawServer;
using testing_support::RecordingServer;

// A socket that listens but never accepts: the kernel completes the connection, then nothing
// is ever read or sent.
class SilentListener {
 public:
  // With the port left at zero the kernel picks a free loopback port, which getsockname reads
  // back; the kernel completes each client's handshake into the backlog of 4, but with no accept
  // the client waits for a reply that never comes.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 4) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    // sin_port holds the port in network byte order.
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  // Copies are deleted because each would close the same descriptor in its destructor.
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The error table expects a connection to the port from closed_port() to be refused.
std::string closed_url() {
  return "http://127.0.0.1:" + std::to_string(testing_support::closed_port()) + "/";
}

// adjust changes the default request before the fetch, and expected is the one FetchError the
// row's cause must map to.
struct ErrorCase {
  const char* proves;
  std::function<std::string()> url;  // made when the case runs, so each server lives for it
  std::function<void(Request&)> adjust;
  FetchError expected;
};

// Every server is started before the table and outlives the loop, so each row's URL lambda points
// at a listening server when the row runs.
TEST(Fetch, EachFailureIsNamedByItsCause) {
  // Announces ten body bytes but sends three and closes, which must read as cut_short.
  RawServer truncated("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nabc");
  // An empty reply closes without a status line, which the table expects as refused.
  RawServer hangs_up("");
  // A well-formed six-byte reply, so the rows using it fail only through the limit, sink or header
  // each sets.
  RawServer sized("HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsix ok");
  SilentListener silent;
  testing_support::RedirectLoop loop;
  testing_support::LocalTlsServer tls;
  ASSERT_TRUE(tls.valid());
  tls.server().Get(
      "/", [](const httplib::Request&, httplib::Response& res) { res.set_content("s", "text/plain"); });
  // The route has to be registered before start().
  tls.start();

  const auto none = [](Request&) {};
  const std::vector<ErrorCase> cases = {
      {"a closed port refuses", closed_url, none, FetchError::refused},
      {"a server that hangs up before answering refused the exchange", [&] { return hangs_up.url("/"); },
       none, FetchError::refused},
      {"a name that cannot resolve", [] { return "http://" + testing_support::unresolvable_host() + "/"; },
       none, FetchError::unresolved},
      {"a silent server runs into the idle limit", [&] { return silent.url(); },
       [](Request& r) { r.idle_timeout_ms = 300; }, FetchError::timed_out},
      {"a body that ends before its announced length", [&] { return truncated.url("/"); }, none,
       FetchError::cut_short},
      {"a body past the bound", [&] { return sized.url("/"); }, [](Request& r) { r.body_limit = 5; },
       FetchError::too_large},
      {"a sink that says no", [&] { return sized.url("/"); },
       [](Request& r) { r.sink = [](const std::uint8_t*, std::size_t) { return false; }; },
       FetchError::sink_refused},
      {"a certificate nobody vouches for", [&] { return tls.url("/"); }, none, FetchError::tls},
      {"a missing certificate file", [&] { return tls.url("/"); },
       [](Request& r) { r.ca_file = "/nonexistent/ca.pem"; }, FetchError::tls},
      {"an endless chain of redirects", [&] { return loop.url("/a"); },
       [](Request& r) {
         // With redirects followed and at most 3 allowed, the loop must end as redirects instead
         // of running forever.
         r.follow_redirects = true;
         r.max_redirects = 3;
       },
       FetchError::redirects},
      {"no URL", [] { return std::string(); }, none, FetchError::bad_request},
      {"a scheme other than http and https", [] { return std::string("ftp://127.0.0.1/"); }, none,
       FetchError::bad_request},
      {"a header line with a line break", [&] { return sized.url("/"); },
       [](Request& r) {
         // A CR LF inside a value would split it into a second header line, so fetch must report
         // bad_request.
         r.headers = {{"X-Split", "a\r\nInjected: 1"}};
       },
       FetchError::bad_request},
      {"a header the body's length is for", [&] { return sized.url("/"); },
       [](Request& r) {
         // A caller-supplied Content-Length is refused with bad_request, even on a GET with no
         // body.
         r.headers = {{"Content-Length", "245"}};
       },
       FetchError::bad_request},
      {"a named proxy without an address", [&] { return sized.url("/"); },
       [](Request& r) { r.proxy_mode = ProxyMode::named; }, FetchError::bad_request},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proves);
    // proxy_mode none keeps any proxy in the environment out of these rows; adjust then overrides
    // single fields.
    Request request{.url = c.url(), .proxy_mode = ProxyMode::none};
    c.adjust(request);
    const Response response = fetch(request);
    // Prints describe's word and the detail, so a mismatch shows what fetch made of the failure.
    EXPECT_EQ(response.error, c.expected) << describe(response.error) << ": " << response.error_detail;
    // Each failure must make the response false, leave complete unset and carry a non-empty
    // error_detail.
    EXPECT_FALSE(response);
    EXPECT_FALSE(response.complete);
    EXPECT_FALSE(response.error_detail.empty());
  }
}

// The status, headers and the three body bytes that arrived before the cut stay in the response
// beside the error.
TEST(Fetch, AFailureKeepsWhatArrivedBeforeIt) {
  RawServer truncated("HTTP/1.1 200 OK\r\nX-Seen: yes\r\nContent-Length: 10\r\nConnection: close\r\n\r\nabc");
  const Response r = fetch({.url = truncated.url("/"), .proxy_mode = ProxyMode::none});
  EXPECT_EQ(r.error, FetchError::cut_short);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("X-Seen"), "yes");
  EXPECT_EQ(r.body, "abc");
  EXPECT_FALSE(r.complete);

  // A refused connection got no status line, so status stays 0 and headers empty.
  const Response refused = fetch({.url = closed_url(), .proxy_mode = ProxyMode::none});
  EXPECT_EQ(refused.status, 0);
  EXPECT_TRUE(refused.headers.empty());
}

// The eleven listed values are sorted by their words; adjacent_find finding no equal neighbours
// proves no two share a word.
TEST(Fetch, DescribeGivesEveryErrorItsOwnWord) {
  const std::vector<FetchError> all = {
      FetchError::none,      FetchError::bad_request, FetchError::unresolved, FetchError::refused,
      FetchError::timed_out, FetchError::cut_short,   FetchError::too_large,  FetchError::sink_refused,
      FetchError::tls,       FetchError::redirects,   FetchError::failed};
  std::vector<std::string_view> words;
  for (const FetchError e : all)
    words.push_back(describe(e));
  EXPECT_EQ(describe(FetchError::refused), "refused");
  EXPECT_EQ(describe(FetchError::timed_out), "timed out");
  std::sort(words.begin(), words.end());
  EXPECT_EQ(std::adjacent_find(words.begin(), words.end()), words.end());
}

TEST(Fetch, AResponseComesBackWithStatusHeadersCookiesAndBody) {
  RawServer server(
      "HTTP/1.1 201 Created\r\nX-A: one\r\nset-cookie: k=v; path=/\r\nSet-Cookie:  sid = 42 \r\n"
      "Set-Cookie: flag\r\nx-a: two\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody");
  const Response r = fetch({.url = server.url("/r"), .proxy_mode = ProxyMode::none});
  ASSERT_TRUE(r) << r.error_detail;
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "body");
  EXPECT_TRUE(r.complete);
  // Names match without regard to case, and of the two X-A lines the first wins; a missing header
  // reads as empty.
  EXPECT_EQ(r.header("X-A"), "one");
  EXPECT_EQ(r.header("CONTENT-LENGTH"), "4");
  EXPECT_EQ(r.header("X-Missing"), "");
  using Cookies = std::vector<std::pair<std::string, std::string>>;
  // cookies() takes each Set-Cookie line whatever its case, trims spaces around name and value,
  // drops attributes after ';' and skips "flag", which has no '='.
  EXPECT_EQ(r.cookies(), (Cookies{{"k", "v"}, {"sid", "42"}}));
  // headers keep all seven lines in arrival order with their original name case.
  ASSERT_EQ(r.headers.size(), 7u);
  EXPECT_EQ(r.headers[1].name, "set-cookie");
  EXPECT_EQ(r.headers[1].value, "k=v; path=/");
  // Without a redirect the effective URL is the one requested.
  EXPECT_EQ(r.effective_url, server.url("/r"));
}

TEST(Fetch, OnlyTheGivenHeadersGoOutWithTheBody) {
  RawServer server;
  const Response r =
      fetch({.url = server.url("/p?q=1"),
             .method = Method::post,
             .headers = {{"X-One", "1"}, {"X-Empty", ""}, {"Proxy-Authorization", "Basic eDp5"}},
             .body = std::string("a\0b", 3),
             .proxy_mode = ProxyMode::none});
  ASSERT_TRUE(r) << r.error_detail;
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string raw = server.requests()[0];
  EXPECT_TRUE(raw.starts_with("POST /p?q=1 HTTP/1.1\r\n"));
  auto lines = raw_header_lines(raw);
  // Sorting makes the comparison independent of the order headers were sent in.
  std::sort(lines.begin(), lines.end());
  // No Accept, form Content-Type or Expect of libcurl's own; the proxy's line stays home
  // when there is no proxy.
  EXPECT_EQ(lines,
            (std::vector<std::string>{"Content-Length: 3", "Host: 127.0.0.1:" + std::to_string(server.port()),
                                      "X-Empty:", "X-One: 1"}));
  // The body's embedded zero byte arrives whole, matching Content-Length 3.
  EXPECT_EQ(testing_support::raw_body(raw), std::string("a\0b", 3));
}

TEST(Fetch, MethodsAndVersionsAreSentAsNamed) {
  // One canned reply answers every request, and the server's log grows, so row i checks the i-th
  // request.
  RawServer server("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  struct Case {
    Method method;
    HttpVersion version;
    std::string line;
  };
  // HttpVersion::any sends HTTP/1.1, and Method::del goes out as DELETE.
  const std::vector<Case> cases = {
      {Method::get, HttpVersion::http10, "GET /m HTTP/1.0"},
      {Method::put, HttpVersion::http11, "PUT /m HTTP/1.1"},
      {Method::del, HttpVersion::any, "DELETE /m HTTP/1.1"},
      {Method::options, HttpVersion::any, "OPTIONS /m HTTP/1.1"},
      {Method::head, HttpVersion::any, "HEAD /m HTTP/1.1"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].line);
    const Response r = fetch({.url = server.url("/m"),
                              .method = cases[i].method,
                              .version = cases[i].version,
                              .proxy_mode = ProxyMode::none});
    EXPECT_TRUE(r) << r.error_detail;
    ASSERT_EQ(server.requests().size(), i + 1);
    EXPECT_TRUE(server.requests()[i].starts_with(cases[i].line + "\r\n"));
  }
}

TEST(Fetch, ARedirectIsReadOrFollowedAsAsked) {
  // Redirects /from to /to and answers every other path with "arrived".
  RecordingServer server([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/from") {
      res.set_redirect("/to", 302);
    } else {
      res.set_content("arrived", "text/plain");
    }
  });
  server.start();

  // Without follow_redirects the 302 is returned as an ordinary response carrying its Location.
  const Response read = fetch({.url = server.url("/from"), .proxy_mode = ProxyMode::none});
  ASSERT_TRUE(read) << read.error_detail;
  EXPECT_EQ(read.status, 302);
  EXPECT_EQ(read.header("Location"), "/to");
  EXPECT_EQ(server.requests().size(), 1u);

  const Response followed =
      fetch({.url = server.url("/from"), .follow_redirects = true, .proxy_mode = ProxyMode::none});
  ASSERT_TRUE(followed) << followed.error_detail;
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "arrived");
  // Only the last hop's headers remain, so the 302's Location is gone.
  EXPECT_EQ(followed.header("Location"), "");
  EXPECT_EQ(followed.effective_url, server.url("/to"));
  // One request from the first fetch plus two for the followed one.
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(Fetch, TheBodyBoundAdmitsExactlyItsSize) {
  // Announced and unannounced (read to the end) lengths, at the bound and one past it.
  const std::string body(1000, 'b');
  RawServer announced("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + body);
  RawServer unannounced("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body);
  for (const RawServer* server : {&announced, &unannounced}) {
    // body_limit is inclusive: exactly 1000 bytes fit a limit of 1000, for announced and
    // unannounced lengths alike.
    const Response fits = fetch({.url = server->url("/"), .proxy_mode = ProxyMode::none, .body_limit = 1000});
    EXPECT_TRUE(fits) << fits.error_detail;
    EXPECT_EQ(fits.body, body);
    EXPECT_TRUE(fits.complete);
    const Response over = fetch({.url = server->url("/"), .proxy_mode = ProxyMode::none, .body_limit = 999});
    EXPECT_EQ(over.error, FetchError::too_large);
    // Whatever is kept of an over-long body never exceeds the limit.
    EXPECT_LE(over.body.size(), 999u);
  }
}

TEST(Fetch, ASinkTakesTheBodyAndProgressFollowsIt) {
  // The server sends 3 << 20 bytes, that is 3 MiB.
  testing_support::EndlessServer server(3 << 20);
  std::string taken;
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  const Response r =
      fetch({.url = server.url("/big"),
             .proxy_mode = ProxyMode::none,
             .sink =
                 [&](const std::uint8_t* data, std::size_t size) {
                   taken.append(reinterpret_cast<const char*>(data), size);
                   return true;
                 },
             .progress = [&](std::int64_t got, std::int64_t total) { reports.emplace_back(got, total); }});
  ASSERT_TRUE(r) << r.error_detail;
  EXPECT_TRUE(r.complete);
  // With a sink set, the body goes to the sink only and r.body stays empty.
  EXPECT_TRUE(r.body.empty());
  ASSERT_EQ(taken.size(), 3u << 20);
  // The body counts the digits 0 to 9 and starts over.
  EXPECT_EQ(taken.substr(0, 12), "012345678901");
  ASSERT_FALSE(reports.empty());
  // The last report gives the full size as both received and total, and reports only grow, so
  // is_sorted holds.
  EXPECT_EQ(reports.back(), std::make_pair(std::int64_t{3 << 20}, std::int64_t{3 << 20}));
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
}

TEST(Fetch, ASinkThatStopsEndsTheTransferThere) {
  // 64 MiB are on offer; the sink refuses once it has counted 1 MiB, and fewer than 4 MiB taken
  // shows the transfer stopped soon after.
  testing_support::EndlessServer server(64 << 20);
  std::size_t taken = 0;
  const Response r = fetch({.url = server.url("/big"),
                            .proxy_mode = ProxyMode::none,
                            .sink = [&](const std::uint8_t*, std::size_t size) {
                              taken += size;
                              return taken < (1 << 20);
                            }});
  EXPECT_EQ(r.error, FetchError::sink_refused);
  // The status received before the stop is kept.
  EXPECT_EQ(r.status, 200);
  EXPECT_LT(taken, 4u << 20);
}

TEST(Fetch, ConnectToReachesANamedHostAtAnotherAddressWithoutAProxy) {
  RecordingServer server;
  server.start();
  RecordingServer proxy;
  proxy.start();
  // http_proxy points at a recording proxy and proxy_mode stays at its default, so the proxy's
  // empty log shows a connect-to entry bypasses it.
  const testing_support::ScopedEnv http_proxy("http_proxy", proxy.url(""));
  // Entries read host:port:address:port; video.example port 81 is mapped to the local server.
  const Response r = fetch({.url = "http://video.example:81/clip",
                            .connect_to = {"video.example:81:127.0.0.1:" + std::to_string(server.port())}});
  ASSERT_TRUE(r) << r.error_detail;
  EXPECT_EQ(r.body, "ok");
  // The Host header keeps the URL's name, not the address actually connected to.
  EXPECT_EQ(server.last().header("Host"), "video.example:81");
  EXPECT_EQ(server.last().target, "/clip");
  EXPECT_TRUE(proxy.requests().empty());
}

// The program carries its connect-to entries on every request: only a host and port they name
// goes around the proxy, any other one still goes through it.
TEST(Fetch, ConnectToEntriesForOtherHostsLeaveTheProxyInPlace) {
  RecordingServer server;
  server.start();
  RecordingServer proxy;
  proxy.start();
  const testing_support::ScopedEnv http_proxy("http_proxy", proxy.url(""));
  const testing_support::ScopedEnv no_proxy("no_proxy", "");
  const std::string port = std::to_string(server.port());
  const std::vector<std::string> entries = {"service.example:80:127.0.0.1:" + port,
                                            "127.0.0.1:" + port + ":127.0.0.1:" + port};
  struct Case {
    std::string url;
    bool through_proxy;
  };
  // Host matching ignores case, port 80 is implied by an http URL without one, and only an exact
  // host and port goes direct.
  const std::vector<Case> cases = {
      {"http://service.example/a", false},
      {"http://SERVICE.example:80/b", false},
      {"http://127.0.0.1:" + port + "/c", false},
      {"http://service.example:81/d", true},      // another port of the same host
      {"http://other.example/e", true},           // another host
      {"http://www.service.example/f", true},     // a host under it is another host
      {"http://127.0.0.2:" + port + "/g", true},  // the address itself is no wildcard
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::size_t before_proxy = proxy.requests().size();
    const std::size_t before_server = server.requests().size();
    const Response r = fetch({.url = c.url, .connect_to = entries});
    ASSERT_TRUE(r) << r.error_detail;
    // Each row sends one request, to either the proxy or the server.
    EXPECT_EQ(proxy.requests().size(), before_proxy + (c.through_proxy ? 1 : 0));
    EXPECT_EQ(server.requests().size(), before_server + (c.through_proxy ? 0 : 1));
    if (c.through_proxy) {
      // Through the proxy the target is the full absolute URL.
      EXPECT_EQ(proxy.last().target, c.url);
    }
  }
  // An entry with no host part names every host at its port.
  const Response any_host =
      fetch({.url = "http://anything.example:8123/h", .connect_to = {":8123:127.0.0.1:" + port}});
  ASSERT_TRUE(any_host) << any_host.error_detail;
  EXPECT_EQ(server.last().target, "/h");
}

// What reaches the proxy is the whole address ("http://host/p"); a direct request sends "/p".
TEST(Fetch, ANamedProxyServesEveryHostWhateverNoProxySays) {
  RecordingServer target;
  target.start();
  RecordingServer proxy;
  proxy.start();
  RecordingServer env_proxy;
  env_proxy.start();
  const testing_support::ScopedEnv http_proxy("http_proxy", env_proxy.url(""));
  // no_proxy names the target's own address, which a named proxy ignores.
  const testing_support::ScopedEnv no_proxy("no_proxy", "127.0.0.1");

  const Response named = fetch({.url = target.url("/n"),
                                .headers = {{"Proxy-Authorization", "Basic eDp5"}},
                                .proxy_mode = ProxyMode::named,
                                .proxy = proxy.url("")});
  ASSERT_TRUE(named) << named.error_detail;
  ASSERT_EQ(proxy.requests().size(), 1u);
  // The named proxy receives the absolute URL and the caller's Proxy-Authorization line; the
  // target sees nothing.
  EXPECT_EQ(proxy.last().target, target.url("/n"));
  EXPECT_EQ(proxy.last().header("Proxy-Authorization"), "Basic eDp5");
  EXPECT_TRUE(target.requests().empty());

  // The environment's own proxy does respect no_proxy.
  const Response environment = fetch({.url = target.url("/e")});
  ASSERT_TRUE(environment) << environment.error_detail;
  EXPECT_EQ(target.last().target, "/e");
  EXPECT_EQ(target.last().header("Proxy-Authorization"), "");
  EXPECT_TRUE(env_proxy.requests().empty());
}

TEST(Fetch, ProxyModesChooseTheRoute) {
  RecordingServer target;
  target.start();
  RecordingServer env_proxy;
  env_proxy.start();
  const testing_support::ScopedEnv http_proxy("http_proxy", env_proxy.url(""));
  // nullopt removes no_proxy entirely, so the environment proxy covers 127.0.0.1.
  const testing_support::ScopedEnv no_proxy("no_proxy", std::nullopt);

  ASSERT_TRUE(fetch({.url = target.url("/env")}));
  EXPECT_EQ(env_proxy.last().target, target.url("/env"));
  // proxy_mode none goes direct, leaving the proxy's count at one.
  ASSERT_TRUE(fetch({.url = target.url("/none"), .proxy_mode = ProxyMode::none}));
  EXPECT_EQ(target.last().target, "/none");
  EXPECT_EQ(env_proxy.requests().size(), 1u);

  // proxy_user x and proxy_password y become the same Basic Proxy-Authorization value other tests
  // pass by hand.
  const Response with_user = fetch({.url = target.url("/user"),
                                    .proxy_mode = ProxyMode::named,
                                    .proxy = env_proxy.url(""),
                                    .proxy_user = "x",
                                    .proxy_password = "y"});
  ASSERT_TRUE(with_user) << with_user.error_detail;
  EXPECT_EQ(env_proxy.last().header("Proxy-Authorization"), "Basic eDp5");
}

TEST(Fetch, ACertificateFileIsTrustedBesideTheSystemStore) {
  testing_support::LocalTlsServer tls;
  ASSERT_TRUE(tls.valid());
  tls.server().Get(
      "/", [](const httplib::Request&, httplib::Response& res) { res.set_content("safe", "text/plain"); });
  tls.start();

  // The local server's certificate is not in the system store, so without ca_file the exchange
  // fails as tls.
  const Response unknown = fetch({.url = tls.url("/"), .proxy_mode = ProxyMode::none});
  EXPECT_EQ(unknown.error, FetchError::tls);
  const Response trusted =
      fetch({.url = tls.url("/"), .proxy_mode = ProxyMode::none, .ca_file = tls.certificate_file()});
  ASSERT_TRUE(trusted) << trusted.error_detail;
  EXPECT_EQ(trusted.body, "safe");
  // The trust went with that one exchange.
  const Response again = fetch({.url = tls.url("/"), .proxy_mode = ProxyMode::none});
  EXPECT_EQ(again.error, FetchError::tls);
  // The name checked is the one asked for, not only the issuer: "localhost" is not in the
  // certificate, which names 127.0.0.1 only.
  const Response wrong_name = fetch({.url = "https://localhost:" + std::to_string(tls.port()) + "/",
                                     .proxy_mode = ProxyMode::none,
                                     .ca_file = tls.certificate_file(),
                                     .connect_to = {"localhost:" + std::to_string(tls.port()) +
                                                    ":127.0.0.1:" + std::to_string(tls.port())}});
  EXPECT_EQ(wrong_name.error, FetchError::tls);
}

// Every exchange's store is filled from certificates read once; they must be the ones libcurl
// would have read itself, every one of its bundle.
TEST(Fetch, TheSystemsCertificatesAreTheBundleLibcurlWouldRead) {
  // system_trust() reports the bundle path and how many certificates were loaded; counting BEGIN
  // CERTIFICATE markers in that file gives the expected number.
  const net::SystemTrust& trust = net::system_trust();
  ASSERT_FALSE(trust.bundle.empty()) << "this libcurl names no CA bundle";
  const std::string pem = testing_support::read_file(trust.bundle);
  std::size_t in_bundle = 0;
  const std::string marker = "-----BEGIN CERTIFICATE-----";
  // Searching from at + 1 moves past the marker just found, so each is counted once.
  for (auto at = pem.find(marker); at != std::string::npos; at = pem.find(marker, at + 1))
    ++in_bundle;
  EXPECT_GT(in_bundle, 0u);
  EXPECT_EQ(trust.certificates, in_bundle);
  EXPECT_TRUE(net::system_trust_named());
}

TEST(Fetch, ManyThreadsFetchAtOnce) {
  RecordingServer server([](const httplib::Request& req, httplib::Response& res) {
    res.set_content("n=" + req.get_param_value("n"), "text/plain");
  });
  server.start();
  // 8 threads of 10 fetches, 80 in all; n = t*100 + i is unique because i stays below 100, so a
  // body answering another request's n would lower the count.
  constexpr int kThreads = 8;
  constexpr int kEach = 10;
  // Atomic because every thread increments it.
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string n = std::to_string(t * 100 + i);
        const Response r = fetch({.url = server.url("/t?n=" + n), .proxy_mode = ProxyMode::none});
        if (r && r.body == "n=" + n) ++right;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(right.load(), kThreads * kEach);
}

TEST(Fetch, AnAddressWithSpacesAndNonAsciiBytesIsPercentEncoded) {
  RawServer server;
  ASSERT_TRUE(fetch({.url = server.url("/a b/\xE4\xB8\xAD\"<>`?q=1"), .proxy_mode = ProxyMode::none}));
  ASSERT_EQ(server.requests().size(), 1u);
  // Space, non-ASCII bytes, '"', '<', '>' and '`' are escaped, while '/', '?' and '=' pass through
  // and the query is left as given.
  EXPECT_TRUE(server.requests()[0].starts_with("GET /a%20b/%E4%B8%AD%22%3C%3E%60?q=1 HTTP/1.1\r\n"));
}

}  // namespace
}  // namespace net
