/*
 * Tests how web_request routes requests through proxies. Each test starts local RecordingServer
 * instances, one or more of which act as a proxy that echoes the target it was asked for. It then
 * calls web_request and inspects what each server last recorded. A proxy named in the request is
 * tested against one taken from http_proxy, and against hosts listed in no_proxy. ScopedEnv sets
 * these variables for the scope of each test. The credential cases check which proxy_auth values
 * and user names produce a Proxy-Authorization header.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net/web_request.h"
#include "tests/support/recording_server.h"
#include "tests/support/scoped_env.h"

namespace net {
namespace {

using testing_support::RecordingServer;
using testing_support::ScopedEnv;

// Copies the response bytes into a string so expectations can compare them with text literals.
std::string as_string(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A stand-in proxy: answers every request itself, naming the target it was asked for.
RecordingServer::Reply proxy_reply() {
  // Echoes the request target, so a body reading "via proxy: " plus an absolute URL shows the
  // request reached this server in proxy form rather than going to its origin.
  return [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("via proxy: " + req.target, "text/plain");
  };
}

std::string proxy_address(const RecordingServer& proxy) {
  return "127.0.0.1:" + std::to_string(proxy.port());
}

// One credential scenario; proxy_auth is optional so a case can leave the request's own default in
// place.
struct CredentialCase {
  Text user{};
  Text password{};
  std::optional<int> proxy_auth{};
  std::string header{};  // expected Proxy-Authorization; empty: none
  const char* proves = "";
};

TEST(WebRequestProxy, NamedProxyGetsTheAbsoluteTargetAndBasicCredentials) {
  RecordingServer proxy(proxy_reply());
  proxy.start();
  // The host in this absolute URL is never reached directly. The test passes only if the proxy
  // receives this full URL as its target and the host name in Host.
  const std::string target = "http://video.parse-service.example/p?q=1";
  const std::vector<CredentialCase> cases = {
      {"u", "p", std::nullopt, "Basic dTpw", "proxy_auth left out means Basic credentials"},
      {"user", "pa:ss", 1, "Basic dXNlcjpwYTpzcw==", "user and password are joined by one colon"},
      {"\xD6\xD0", "p", 1, "Basic 1tA6cA==", "the GBK bytes of the user name are encoded"},  // 中
      {"u", "p", 0, "", "proxy_auth 0 sends none"},
      {"u", "p", 2, "", "any value but 1 sends none"},
      {"", "p", 1, "", "an empty user name sends none, whatever the password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proves);
    WebRequest request{
        .url = target, .proxy = proxy_address(proxy), .proxy_user = c.user, .proxy_password = c.password};
    // Set only when the case gives a value, so the std::nullopt case exercises web_request's
    // default for proxy_auth.
    if (c.proxy_auth) request.proxy_auth = *c.proxy_auth;
    const Bytes body = web_request(request);
    EXPECT_EQ(as_string(body), "via proxy: " + target);
    const auto seen = proxy.last();
    EXPECT_EQ(seen.target, target);
    EXPECT_EQ(seen.header("Host"), "video.parse-service.example");
    EXPECT_EQ(seen.header("Proxy-Authorization"), c.header);
    // Counting the header makes sure an expected absence means it was really not sent, not sent
    // empty, and that a present header is not sent twice.
    EXPECT_EQ(seen.header_count("Proxy-Authorization"), c.header.empty() ? 0u : 1u);
  }
  // Exactly one request per case reached the proxy, so no case retried or went around it.
  EXPECT_EQ(proxy.requests().size(), cases.size());
}

TEST(WebRequestProxy, WithoutAProxyTheCredentialsAreNotLookedAt) {
  RecordingServer server;
  server.start();
  // The credentials are set but no proxy is named, so the server sees the origin-form path and no
  // Proxy-Authorization header.
  web_request({.url = server.url("/direct"), .proxy_user = "u", .proxy_password = "p"});
  const auto seen = server.last();
  EXPECT_EQ(seen.target, "/direct");
  EXPECT_EQ(seen.header_count("Proxy-Authorization"), 0u);
}

TEST(WebRequestProxy, EnvironmentProxyRoutesWhenNoneIsNamed) {
  RecordingServer proxy(proxy_reply());
  proxy.start();
  const ScopedEnv http_proxy("http_proxy", "http://" + proxy_address(proxy));
  // Setting no_proxy empty stops a value already in the process environment from excluding the
  // target host.
  const ScopedEnv no_proxy("no_proxy", "");

  int status = 0;
  const Bytes body = web_request(
      {.url = "http://api.parse-service.example/x", .method = 1, .body = "a=1", .out_status = &status});
  EXPECT_EQ(status, 200);
  EXPECT_EQ(as_string(body), "via proxy: http://api.parse-service.example/x");
  const auto seen = proxy.last();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "http://api.parse-service.example/x");
  EXPECT_EQ(seen.body, "a=1");
}

TEST(WebRequestProxy, NamedProxyWinsOverTheEnvironmentAndNoProxyIsHonoured) {
  RecordingServer from_environment(proxy_reply());
  from_environment.start();
  RecordingServer named(proxy_reply());
  named.start();
  RecordingServer direct;
  direct.start();
  const ScopedEnv http_proxy("http_proxy", "http://" + proxy_address(from_environment));

  // The named proxy takes the request even though http_proxy points at another server.
  web_request({.url = "http://cover.parse-service.example/c.jpg", .proxy = proxy_address(named)});
  EXPECT_EQ(named.requests().size(), 1u);
  EXPECT_TRUE(from_environment.requests().empty());

  // Hosts listed in no_proxy are reached directly.
  const ScopedEnv no_proxy("no_proxy", "127.0.0.1");
  const Bytes body = web_request({.url = direct.url("/near")});
  EXPECT_EQ(as_string(body), "ok");
  EXPECT_EQ(direct.last().target, "/near");
  EXPECT_TRUE(from_environment.requests().empty());
}

// no_proxy is the environment's rule for the environment's proxy; a proxy named for the request
// serves every host, 127.0.0.1 too.
TEST(WebRequestProxy, ANamedProxyServesHostsListedInNoProxy) {
  RecordingServer named(proxy_reply());
  named.start();
  RecordingServer direct;
  direct.start();
  // Both an exact host and the wildcard are tried, and both spellings of the variable are set, so
  // neither reading of no_proxy may bypass the named proxy.
  for (const char* listed : {"127.0.0.1", "*"}) {
    SCOPED_TRACE(listed);
    const ScopedEnv no_proxy("no_proxy", listed);
    const ScopedEnv upper_no_proxy("NO_PROXY", listed);
    // Counting from the size before each round keeps the check to that round alone.
    const std::size_t before = named.requests().size();
    const Bytes body = web_request({.url = direct.url("/near"), .proxy = proxy_address(named)});
    EXPECT_EQ(as_string(body), "via proxy: " + direct.url("/near"));
    EXPECT_EQ(named.requests().size(), before + 1);
    EXPECT_TRUE(direct.requests().empty()) << "went around the named proxy";
  }
}

}  // namespace
}  // namespace net
