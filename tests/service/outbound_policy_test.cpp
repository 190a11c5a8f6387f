// The service's outbound policy: built from the registry, carried by NetUpstream, and a refusal
// reaching an API client as an error that names the rule.

#include "service/outbound_policy.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>

#include "service/server.h"
#include "service/sites/routes.h"
#include "service/sites/sites.h"
#include "service/upstream.h"
#include "tests/support/recording_server.h"
#include "tests/support/scoped_env.h"

namespace {

using nlohmann::json;
using testing_support::RecordingServer;
using testing_support::ScopedEnv;

// Builds the policy from the real sites plus one allowance. A sorted list checked with
// adjacent_find proves no domain appears twice. Each site must declare at least one media domain,
// and both its own and its media domains must match the policy.
TEST(OutboundPolicy, HoldsEverySitesDomainsAndMediaDomainsOnce) {
  const service::Registry registry(service::sites::make_all({}));
  const auto policy = service::outbound_policy(registry, {"127.0.0.1:1"});
  EXPECT_TRUE(std::is_sorted(policy->domains.begin(), policy->domains.end()));
  EXPECT_EQ(std::adjacent_find(policy->domains.begin(), policy->domains.end()), policy->domains.end());
  for (const auto& extractor : registry.extractors()) {
    EXPECT_FALSE(extractor->media_domains().empty()) << extractor->service_path();
    // Both lists of an extractor go through the same check, each entry taken as a view.
    for (const auto list : {extractor->domains(), extractor->media_domains()}) {
      for (const std::string_view domain : list)
        EXPECT_TRUE(net::host_in_domains(domain, policy->domains)) << domain;
    }
  }
  // Hosts the sites' addresses point to, as the facts sheet names them.
  for (const char* host :
       {"v26-web.douyinvod.com", "p3-sign.douyinpic.com", "tymov2.a.kwimgs.com", "p2.a.yximgs.com",
        "vodkgeyttp8.vod.126.net", "xp.qpic.cn", "mvimg10.meitudata.com", "p3-sign.toutiaoimg.com",
        "ttwid.bytedance.com", "aweme.snssdk.com"})
    EXPECT_TRUE(net::host_in_domains(host, policy->domains)) << host;
  // A name that merely contains an allowed name as text, or a bare parent of an allowed host, must
  // not match, so matching is by whole labels at the end of the host, not by substring.
  for (const char* host : {"evil.example", "snssdk.com.evil.example", "bytedance.com"})
    EXPECT_FALSE(net::host_in_domains(host, policy->domains)) << host;
  // The allowance comes back exactly as passed, separate from the domain list.
  EXPECT_EQ(policy->test_allowance, std::vector<std::string>{"127.0.0.1:1"});
}

TEST(OutboundPolicy, AnEmptyRegistryLetsNoNameThrough) {
  // With no sites the domain list is empty, so even a host of a real site gets a non-empty refusal
  // reason.
  const auto policy = service::outbound_policy(service::Registry());
  EXPECT_NE(net::refusal_for_destination(*policy, "v.douyin.com", 443), "");
}

// A site that fetches the pasted link itself, as the real extractors' first request does.
class FetchingSite : public service::Extractor {
 public:
  std::string_view service_path() const override { return "/video/fetching"; }
  std::span<const std::string_view> domains() const override { return kDomains; }
  service::Outcome resolve(std::string_view link, service::Upstream& upstream) const override {
    // Redirects are followed, so a refused redirect target shows up here as a failed exchange.
    const net::Response response = upstream.fetch({.url = std::string(link), .follow_redirects = true});
    // Any failed exchange is returned with the "page" label, which the tests below see as the
    // "page: " prefix of the API's detail.
    if (auto error = service::sites::exchange_error(response, "page")) return *error;
    // A fetch that succeeds still ends as an error, so the body the fetch got comes back to the
    // test inside the error detail.
    return service::Error{.kind = service::ErrorKind::upstream_changed, .detail = "page: " + response.body};
  }

 private:
  static constexpr std::string_view kDomainList[] = {"fetching.example"};
  // A static array behind the span lets domains() hand out a view that outlives every call.
  static constexpr std::span<const std::string_view> kDomains{kDomainList};
};

class OutboundApi : public ::testing::Test {
 protected:
  // The site's host is reached as a user's machine reaches it, through http_proxy: the proxy's
  // own loopback address is the operator's choice, names and ports are still checked.
  void SetUp() override {
    // Both recorders start first, so the site recorder's address exists before it goes into
    // http_proxy.
    admin.start();
    site.start();
    // Every other proxy variable goes to a ScopedEnv with no value; only http_proxy gets one, so a
    // fetch of an http link goes to the site recorder.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      env.push_back(std::make_unique<ScopedEnv>(name));
    env.push_back(std::make_unique<ScopedEnv>("http_proxy", site.url("")));
  }

  // Each call builds a fresh registry, policy and server around FetchingSite alone, with pacing
  // off, asks /api/v1/parse once and stops the server. status is written only when a reply came;
  // with no reply the result is a null json. A body that is not JSON gives a discarded value
  // instead of throwing.
  json parse(const std::string& link, int& status) {
    service::Registry registry;
    registry.add(std::make_unique<FetchingSite>());
    service::ServerOptions options{.host = "127.0.0.1", .port = 0};
    options.upstream.pace = std::chrono::milliseconds(0);
    options.upstream.policy = service::outbound_policy(registry);
    service::Server server(std::move(registry), std::move(options));
    server.start();
    httplib::Client client("127.0.0.1", server.port());
    auto reply = client.Get(("/api/v1/parse?url=" + httplib::detail::encode_query_param(link)).c_str());
    server.stop();
    if (!reply) return json();
    status = reply->status;
    return json::parse(reply->body, nullptr, false);
  }

  std::vector<std::unique_ptr<ScopedEnv>> env;
  RecordingServer admin;
  // A target holding "/w/off" is redirected to admin's /admin on admin's loopback port; everything
  // else gets "ok". The target is searched rather than compared because a request through a proxy
  // names the whole absolute address.
  RecordingServer site{[this](const httplib::Request& req, httplib::Response& res) {
    if (req.target.find("/w/off") != std::string::npos)
      res.set_redirect("http://127.0.0.1:" + std::to_string(admin.port()) + "/admin");
    else
      res.set_content("ok", "text/plain");
  }};
};

// The host is the site's own, but port 6379 is refused; the refusal reaches the client as a 422
// unsupported_link.
TEST_F(OutboundApi, ALinkAtAnotherPortIsAnUnsupportedLinkThatNamesThePort) {
  int status = 0;
  const json body = parse("https://www.fetching.example:6379/w/1", status);
  EXPECT_EQ(status, 422);
  EXPECT_EQ(body["error"], "unsupported_link") << body.dump();
  EXPECT_EQ(body["detail"], "page: port 6379 is not allowed") << body.dump();
}

// The redirect points at a loopback port the policy does not allow, so it is never followed: admin
// sees no request and the site sees only the first one. The refusal becomes a 502
// upstream_changed.
TEST_F(OutboundApi, ARedirectOffTheSiteIsAChangedUpstreamAndNeverReachesTheTarget) {
  int status = 0;
  const json body = parse("http://www.fetching.example/w/off", status);
  EXPECT_EQ(status, 502);
  EXPECT_EQ(body["error"], "upstream_changed") << body.dump();
  EXPECT_EQ(body["detail"],
            "page: redirect refused: port " + std::to_string(admin.port()) + " is not allowed")
      << body.dump();
  EXPECT_TRUE(admin.requests().empty());
  EXPECT_EQ(site.requests().size(), 1u);
}

TEST_F(OutboundApi, ThroughTheProxyASiteHostStillAnswers) {
  int status = 0;
  const json body = parse("http://www.fetching.example/w/1", status);
  EXPECT_EQ(body["detail"], "page: ok") << body.dump();
  ASSERT_EQ(site.requests().size(), 1u);
  // A request through an http proxy names its destination as an absolute address, and that is what
  // the recorder keeps.
  EXPECT_EQ(site.requests().front().target, "http://www.fetching.example/w/1");
}

}  // namespace
