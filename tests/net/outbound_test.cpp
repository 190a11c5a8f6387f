// The outbound policy: which addresses count as public, which names and ports pass, and net::fetch
// refusing a link, a redirect hop or a connection against real servers on 127.0.0.1.

#include "net/outbound.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/fetch.h"
#include "tests/support/proxy_env.h"
#include "tests/support/recording_server.h"
#include "tests/support/scoped_env.h"

namespace net {
namespace {

using testing_support::ProxyEnv;
using testing_support::RecordingServer;
using testing_support::ScopedEnv;

// One row of the address table: the text and the kind that classify_address must give it.
struct AddressCase {
  const char* text;
  AddressKind kind;
};

const AddressCase kAddresses[] = {
    {"93.184.216.34", AddressKind::public_address},
    {"1.1.1.1", AddressKind::public_address},
    {"8.8.8.8", AddressKind::public_address},
    {"0.0.0.0", AddressKind::unspecified},
    {"0.1.2.3", AddressKind::unspecified},
    {"127.0.0.1", AddressKind::loopback},
    {"127.255.255.254", AddressKind::loopback},
    {"10.0.0.1", AddressKind::private_range},
    {"172.16.0.1", AddressKind::private_range},
    {"172.31.255.255", AddressKind::private_range},
    {"172.32.0.1", AddressKind::public_address},
    {"172.15.255.255", AddressKind::public_address},
    {"192.168.1.1", AddressKind::private_range},
    {"100.64.0.1", AddressKind::shared},
    {"100.127.255.255", AddressKind::shared},
    {"100.128.0.1", AddressKind::public_address},
    {"169.254.169.254", AddressKind::link_local},
    {"224.0.0.1", AddressKind::multicast},
    {"239.255.255.250", AddressKind::multicast},
    {"255.255.255.255", AddressKind::broadcast},
    {"240.0.0.1", AddressKind::reserved},
    {"192.0.0.8", AddressKind::reserved},
    {"192.0.2.1", AddressKind::documentation},
    {"198.51.100.7", AddressKind::documentation},
    {"203.0.113.9", AddressKind::documentation},
    {"198.18.0.1", AddressKind::benchmark},
    {"198.19.255.255", AddressKind::benchmark},
    {"2606:4700:4700::1111", AddressKind::public_address},
    {"[2400:3200::1]", AddressKind::public_address},
    {"::", AddressKind::unspecified},
    {"::1", AddressKind::loopback},
    {"[::1]", AddressKind::loopback},
    {"fe80::1", AddressKind::link_local},
    {"fe80::1%eth0", AddressKind::link_local},
    {"febf::1", AddressKind::link_local},
    {"fec0::1", AddressKind::unique_local},
    {"fc00::1", AddressKind::unique_local},
    {"fd12:3456::1", AddressKind::unique_local},
    {"ff02::1", AddressKind::multicast},
    {"2001:db8::1", AddressKind::documentation},
    {"3fff::1", AddressKind::documentation},
    {"2001:2::1", AddressKind::benchmark},
    {"2001:0:4136:e378::1", AddressKind::reserved},  // Teredo
    {"100::1", AddressKind::reserved},
    {"4000::1", AddressKind::reserved},
    // IPv6 forms that carry an IPv4 address are judged by it.
    {"::ffff:127.0.0.1", AddressKind::loopback},
    {"::ffff:7f00:1", AddressKind::loopback},
    {"::ffff:10.1.2.3", AddressKind::private_range},
    {"::ffff:169.254.169.254", AddressKind::link_local},
    {"::ffff:8.8.8.8", AddressKind::public_address},
    {"::ffff:0:127.0.0.1", AddressKind::loopback},
    {"::127.0.0.1", AddressKind::loopback},
    {"::192.168.0.1", AddressKind::private_range},
    {"::8.8.8.8", AddressKind::public_address},
    {"64:ff9b::7f00:1", AddressKind::loopback},
    {"64:ff9b::808:808", AddressKind::public_address},
    {"64:ff9b:1::1", AddressKind::reserved},
    {"2002:7f00:1::", AddressKind::loopback},
    {"2002:c0a8:101::1", AddressKind::private_range},
    {"2002:808:808::1", AddressKind::public_address},
    // Not numeric text: a name, or forms inet_pton does not take.
    {"localhost", AddressKind::not_an_address},
    {"127.1", AddressKind::not_an_address},
    {"0x7f000001", AddressKind::not_an_address},
    {"", AddressKind::not_an_address},
    {"[]", AddressKind::not_an_address},
};

// Checks both views of the text form: the exact kind, and public_address being true for
// public_address rows only.
TEST(OutboundAddress, TextIsClassifiedByItsRange) {
  for (const AddressCase& c : kAddresses) {
    EXPECT_EQ(classify_address(std::string_view(c.text)), c.kind) << c.text;
    EXPECT_EQ(public_address(std::string_view(c.text)), c.kind == AddressKind::public_address) << c.text;
  }
}

// The socket form libcurl connects to agrees with the text form.
TEST(OutboundAddress, SocketAddressesAgreeWithTheirText) {
  // Rows that are not addresses are skipped here, because they have no socket form.
  for (const AddressCase& c : kAddresses) {
    if (c.kind == AddressKind::not_an_address) continue;
    std::string text = c.text;
    // inet_pton takes neither brackets nor a zone index, so "[::1]" becomes "::1" and
    // "fe80::1%eth0" becomes "fe80::1" before parsing.
    if (text.front() == '[') text = text.substr(1, text.size() - 2);
    if (const auto zone = text.find('%'); zone != std::string::npos) text.resize(zone);
    sockaddr_storage storage{};
    // IPv4 is tried first; any row that is not IPv4 must parse as IPv6, or the test stops there.
    if (sockaddr_in v4{}; inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
      v4.sin_family = AF_INET;
      std::memcpy(&storage, &v4, sizeof v4);
    } else {
      sockaddr_in6 v6{};
      ASSERT_EQ(inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr), 1) << c.text;
      v6.sin6_family = AF_INET6;
      std::memcpy(&storage, &v6, sizeof v6);
    }
    // Both families are copied into one sockaddr_storage, so a single sockaddr pointer is
    // classified whatever the family.
    const auto* address = reinterpret_cast<const sockaddr*>(&storage);
    EXPECT_EQ(classify_address(address), c.kind) << c.text;
    EXPECT_EQ(public_address(address), c.kind == AddressKind::public_address) << c.text;
  }
  // A family other than IPv4 or IPv6, and a null pointer, both count as not public.
  sockaddr unix_family{};
  unix_family.sa_family = AF_UNIX;
  EXPECT_FALSE(public_address(&unix_family));
  EXPECT_FALSE(public_address(static_cast<const sockaddr*>(nullptr)));
}

TEST(OutboundNames, HostsUnderTheDomains) {
  // The second domain has three labels, so matching must work on whole dotted suffixes and not
  // just on the last two labels.
  const std::vector<std::string> domains = {"douyin.com", "music.163.com"};
  // A host matches a listed domain exactly or as a subdomain after a dot, ignoring case and one
  // trailing dot. A suffix without a dot before it, such as the one prefixed by "evil", does not
  // match, and neither does a listed domain followed by more labels, nor the parent domain alone.
  struct Case {
    const char* host;
    bool in;
  } cases[] = {
      {"douyin.com", true},
      {"v.douyin.com", true},
      {"V.DouYin.COM", true},
      {"v.douyin.com.", true},
      {"music.163.com", true},
      {"y.music.163.com", true},
      {"163.com", false},
      {"evildouyin.com", false},
      {"douyin.com.evil.example", false},
      {"www.163.com", false},
      {"", false},
      {".", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(host_in_domains(c.host, domains), c.in) << c.host;
  // An empty domain list lets every host through.
  EXPECT_TRUE(host_in_domains("anything.example", {}));
}

TEST(OutboundNames, DestinationRefusalsNameTheRule) {
  // Each allowance entry is a host:port pair that bypasses every rule, but only for that exact
  // port. The name is matched without case, so "Sim.Test:81" covers sim.test on port 81 but not on
  // 82.
  const OutboundPolicy policy{.domains = {"douyin.com"},
                              .test_allowance = {"127.0.0.1:8080", "[::1]:9000", "Sim.Test:81"}};
  // refusal is the exact reason text that refusal_for_destination returns, and an empty string
  // means allowed.
  struct Case {
    const char* host;
    int port;
    const char* refusal;  // empty: allowed
  } cases[] = {
      {"v.douyin.com", 443, ""},
      {"v.douyin.com", 80, ""},
      {"v.douyin.com", 6379, "port 6379 is not allowed"},
      {"v.douyin.com", 8080, "port 8080 is not allowed"},
      {"evil.example", 443, "host evil.example is not one of the sites'"},
      {"127.0.0.1", 80, "a loopback address is not allowed"},
      {"[::ffff:127.0.0.1]", 443, "a loopback address is not allowed"},
      {"10.0.0.1", 443, "a private address is not allowed"},
      {"8.8.8.8", 443, "a host given as an address is not allowed"},
      {"127.0.0.1", 8080, ""},  // the allowance, whatever the rules say
      {"127.0.0.1", 8081, "port 8081 is not allowed"},
      {"[::1]", 9000, ""},
      {"sim.test", 81, ""},
      {"sim.test", 82, "port 82 is not allowed"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(refusal_for_destination(policy, c.host, c.port), c.refusal) << c.host << ":" << c.port;
  // An empty policy has no domain list, so even an address literal on 443 comes back allowed.
  EXPECT_EQ(refusal_for_destination(OutboundPolicy{}, "8.8.8.8", 443), "");
}

TEST(OutboundNames, UrlsAreReadAsLibcurlReadsThem) {
  // refusal_for_url finds the host and port the way libcurl would, then applies the destination
  // rules.
  const OutboundPolicy policy{.domains = {"douyin.com"}};
  struct Case {
    const char* url;
    const char* refusal;
  } cases[] = {
      {"https://v.douyin.com/abc/", ""},
      {"http://v.douyin.com/abc/", ""},
      {"https://v.douyin.com:443/abc/", ""},
      {"http://v.douyin.com:6379/", "port 6379 is not allowed"},
      {"https://v.douyin.com:80/", ""},
      {"v.douyin.com/abc", ""},  // no scheme: http, as libcurl guesses
      {"http://v.douyin.com@127.0.0.1/", "a loopback address is not allowed"},
      {"http://[::1]/", "a loopback address is not allowed"},
      {"http://evil.example/?u=douyin.com", "host evil.example is not one of the sites'"},
      {"ftp://v.douyin.com/", "port 21 is not allowed"},
      {"http:///", "a URL without a host or port is not allowed"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(refusal_for_url(policy, c.url), c.refusal) << c.url;
}

TEST(OutboundProxy, NoProxyListsMatchAsLibcurlMatches) {
  struct Case {
    const char* list;
    const char* host;
    bool match;
  } cases[] = {
      {"*", "anything.example", true},
      {"douyin.com", "v.douyin.com", true},
      {".douyin.com", "v.douyin.com", true},
      {"douyin.com", "douyin.com", true},
      {"douyin.com", "evildouyin.com", false},
      {"a.example, douyin.com", "v.douyin.com", true},
      {"a.example douyin.com", "v.douyin.com", true},
      {"a.example", "v.douyin.com", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.0/8", "127.1.2.3", true},
      {"10.0.0.0/8", "127.1.2.3", false},
      {"::1", "[::1]", true},
      {"fe80::/10", "fe80::1", true},
      {"", "v.douyin.com", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(no_proxy_matches(c.list, c.host), c.match) << c.list << " / " << c.host;
}

TEST(OutboundProxy, EnvironmentProxyAppliesPerSchemeLessNoProxy) {
  // Every proxy variable is cleared first, so only what each block sets can make a proxy apply.
  ScopedEnv vars[] = {ScopedEnv("http_proxy"), ScopedEnv("HTTPS_PROXY"), ScopedEnv("https_proxy"),
                      ScopedEnv("all_proxy"),  ScopedEnv("ALL_PROXY"),   ScopedEnv("no_proxy"),
                      ScopedEnv("NO_PROXY"),   ScopedEnv("HTTP_PROXY")};
  // With nothing set, no proxy applies.
  EXPECT_FALSE(environment_proxy_applies("http", "v.douyin.com"));
  {
    ScopedEnv upper("HTTP_PROXY", "http://127.0.0.1:1");  // libcurl never reads it
    EXPECT_FALSE(environment_proxy_applies("http", "v.douyin.com"));
  }
  {
    // http_proxy covers http only; an https request to the same host is unaffected.
    ScopedEnv http("http_proxy", "http://127.0.0.1:1");
    EXPECT_TRUE(environment_proxy_applies("http", "v.douyin.com"));
    EXPECT_FALSE(environment_proxy_applies("https", "v.douyin.com"));
    // A matching no_proxy entry turns the proxy off for that host, but not for a host outside it.
    ScopedEnv none("no_proxy", "douyin.com");
    EXPECT_FALSE(environment_proxy_applies("http", "v.douyin.com"));
    EXPECT_TRUE(environment_proxy_applies("http", "www.kuaishou.com"));
  }
  {
    // For https the upper-case HTTPS_PROXY counts, unlike HTTP_PROXY for http.
    ScopedEnv https("HTTPS_PROXY", "http://127.0.0.1:1");
    EXPECT_TRUE(environment_proxy_applies("https", "v.douyin.com"));
  }
  {
    // ALL_PROXY covers a scheme that has no variable of its own.
    ScopedEnv all("ALL_PROXY", "http://127.0.0.1:1");
    EXPECT_TRUE(environment_proxy_applies("https", "v.douyin.com"));
    ScopedEnv empty("https_proxy", "");  // set but empty: no proxy, as libcurl takes it
    EXPECT_FALSE(environment_proxy_applies("https", "v.douyin.com"));
  }
}

// ---- net::fetch with a policy -----------------------------------------------------------------

std::shared_ptr<const OutboundPolicy> policy(std::vector<std::string> domains,
                                             std::vector<std::string> allowance = {}) {
  // Builds the shared const policy that a fetch Request carries; allowance entries go into
  // test_allowance.
  return std::make_shared<const OutboundPolicy>(
      OutboundPolicy{.domains = std::move(domains), .test_allowance = std::move(allowance)});
}

std::string allowance(const RecordingServer& server) {
  return "127.0.0.1:" + std::to_string(server.port());
}

// Fetches from this fixture go direct unless a test sets a proxy. admin answers every request with
// "secret"; tests assert it received nothing when a refusal must come before sending.
class OutboundFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    admin.start();
    // No proxy from the test's environment for the direct cases.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      env.push_back(std::make_unique<ScopedEnv>(name));
  }
  // Keeps the cleared variables for as long as the fixture lives, so they stay cleared through
  // each test body.
  std::vector<std::unique_ptr<ScopedEnv>> env;
  RecordingServer admin{
      [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); }};
};

TEST_F(OutboundFetch, LinksOffThePortsOrDomainsAreRefusedBeforeAnythingIsSent) {
  struct Case {
    std::string url;
    std::vector<std::string> domains;
    std::string detail;
  } cases[] = {
      {"http://v.douyin.com:6379/", {"douyin.com"}, "port 6379 is not allowed"},
      {"http://evil.example/", {"douyin.com"}, "host evil.example is not one of the sites'"},
      {admin.url("/admin"), {}, "port " + std::to_string(admin.port()) + " is not allowed"},
      {"http://127.0.0.1/admin", {}, "a loopback address is not allowed"},
  };
  // A refusal leaves status 0, and the detail holds the exact reason that refusal_for_url gives.
  for (const Case& c : cases) {
    const Response r = fetch({.url = c.url, .policy = policy(c.domains)});
    EXPECT_EQ(r.error, FetchError::refused_by_policy) << c.url;
    EXPECT_EQ(r.error_detail, c.detail) << c.url;
    EXPECT_EQ(r.status, 0) << c.url;
  }
  // Nothing was sent, so every refusal happened before any connection to admin.
  EXPECT_TRUE(admin.requests().empty());
  EXPECT_EQ(describe(FetchError::refused_by_policy), "refused by policy");
}

TEST_F(OutboundFetch, WithoutAPolicyNothingChanges) {
  // Without a policy, fetch reaches a loopback address on any port.
  const Response r = fetch({.url = admin.url("/admin")});
  ASSERT_TRUE(r) << r.error_detail;
  EXPECT_EQ(r.body, "secret");
}

TEST_F(OutboundFetch, TheAllowanceLetsATestServerThrough) {
  const Response r =
      fetch({.url = admin.url("/admin"), .policy = policy({"douyin.com"}, {allowance(admin)})});
  ASSERT_TRUE(r) << r.error_detail;
  EXPECT_EQ(r.body, "secret");
}

TEST_F(OutboundFetch, ARedirectToALoopbackServerIsRefusedAndNeverReachesIt) {
  const std::string target = "http://127.0.0.1:" + std::to_string(admin.port()) + "/admin";
  // The site passes by its allowance, and its redirect points at admin's address, whose port is
  // not allowed.
  RecordingServer site([&](const httplib::Request&, httplib::Response& res) { res.set_redirect(target); });
  site.start();
  const Response r = fetch({.url = site.url("/share"),
                            .follow_redirects = true,
                            .policy = policy({"douyin.com"}, {allowance(site)})});
  EXPECT_EQ(r.error, FetchError::refused_by_policy);
  // A refused hop has the same reason text, prefixed with "redirect refused: ".
  EXPECT_EQ(r.error_detail, "redirect refused: port " + std::to_string(admin.port()) + " is not allowed");
  // The first hop was served, and the refused second hop never reached admin.
  EXPECT_EQ(site.requests().size(), 1u);
  EXPECT_TRUE(admin.requests().empty());
}

// A name that passes and resolves to loopback (a rebinding name, a connect-to entry) is refused on
// the address the connection would really go to.
TEST_F(OutboundFetch, ANameThatResolvesToLoopbackIsRefusedAtConnect) {
  // localhost is in the domain list and port 80 passes, so the refusal can only come from the
  // resolved address, which is loopback.
  const Response named = fetch({.url = "http://localhost/admin", .policy = policy({"localhost"})});
  EXPECT_EQ(named.error, FetchError::refused_by_policy);
  EXPECT_EQ(named.error_detail, "a loopback address is not allowed");

  // A connect-to entry in libcurl's host:port:connect-host:connect-port form. It sends
  // site.test:80 to localhost on admin's port, so the URL passes while the real connection would
  // be loopback.
  const std::vector<std::string> to_admin = {"site.test:80:localhost:" + std::to_string(admin.port())};
  const Response routed =
      fetch({.url = "http://site.test/admin", .connect_to = to_admin, .policy = policy({"site.test"})});
  EXPECT_EQ(routed.error, FetchError::refused_by_policy);
  EXPECT_EQ(routed.error_detail, "a loopback address is not allowed");
  EXPECT_TRUE(admin.requests().empty());
}

TEST_F(OutboundFetch, ARedirectHopResolvingToLoopbackIsRefusedAtConnect) {
  // The redirect target is under the listed domain and on port 80, so it passes the URL checks.
  RecordingServer site([](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://cdn.site.test/admin");
  });
  site.start();
  // connect_to sends that hop to admin on loopback, so the refusal happens at connect time and
  // carries the redirect prefix.
  const Response r = fetch({.url = site.url("/share"),
                            .follow_redirects = true,
                            .connect_to = {"cdn.site.test:80:127.0.0.1:" + std::to_string(admin.port())},
                            .policy = policy({"site.test"}, {allowance(site)})});
  EXPECT_EQ(r.error, FetchError::refused_by_policy);
  EXPECT_EQ(r.error_detail, "redirect refused: a loopback address is not allowed");
  EXPECT_EQ(site.requests().size(), 1u);
  EXPECT_TRUE(admin.requests().empty());
}

// Through a proxy the address is the proxy's: names and ports are still checked, on every hop.
TEST_F(OutboundFetch, ThroughAProxyNamesAndPortsAreCheckedAndTheProxysAddressIsNot) {
  // Targets holding /jump redirect to a host outside the domain, and targets holding /hop redirect
  // to an allowed host on port 8080. Everything else is answered by echoing the request target.
  RecordingServer proxy([](const httplib::Request& req, httplib::Response& res) {
    if (req.target.find("/jump") != std::string::npos) {
      res.set_redirect("http://internal.example/admin");
    } else if (req.target.find("/hop") != std::string::npos) {
      res.set_redirect("http://v.douyin.com:8080/x");
    } else {
      res.set_content("via proxy " + req.target, "text/plain");
    }
  });
  proxy.start();
  // Each mode is run: environment takes the proxy from variables set by ProxyEnv, and named sets
  // r.proxy on each request.
  for (const ProxyMode mode : {ProxyMode::environment, ProxyMode::named}) {
    SCOPED_TRACE(mode == ProxyMode::named ? "named" : "environment");
    ProxyEnv env(mode == ProxyMode::environment ? proxy.url("") : std::string());
    auto request = [&](std::string url) {
      Request r{.url = std::move(url),
                .follow_redirects = true,
                .proxy_mode = mode,
                .policy = policy({"douyin.com"})};
      if (mode == ProxyMode::named) r.proxy = proxy.url("");
      return fetch(r);
    };
    // The proxy's count carries over from the first mode, so only the requests made in this round
    // are counted.
    const std::size_t before = proxy.requests().size();
    const Response ok = request("http://v.douyin.com/video");
    ASSERT_TRUE(ok) << ok.error_detail;
    EXPECT_EQ(ok.body, "via proxy http://v.douyin.com/video");

    // The target port and host are still checked before anything reaches the proxy.
    EXPECT_EQ(request("http://v.douyin.com:6379/").error_detail, "port 6379 is not allowed");
    EXPECT_EQ(request("http://evil.example/").error_detail, "host evil.example is not one of the sites'");
    // The redirect hops come back from the proxy and are checked again, by host and then by port.
    EXPECT_EQ(request("http://v.douyin.com/jump").error_detail,
              "redirect refused: host internal.example is not one of the sites'");
    EXPECT_EQ(request("http://v.douyin.com/hop").error_detail, "redirect refused: port 8080 is not allowed");
    // The good one and the two redirecting hops; nothing refused reached the proxy.
    EXPECT_EQ(proxy.requests().size() - before, 3u);
  }
}

}  // namespace
}  // namespace net
