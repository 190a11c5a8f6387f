// What the service checks of a request before doing work for it: a client's share of requests,
// the Host it came under, the domain a site's hosts are paced by, and --public-url.

#include "service/limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Clock = service::TokenBuckets::Clock;
using std::chrono::seconds;

const Clock::time_point t0{};

// ---- Token buckets ------------------------------------------------------------------------------

// One step of a client's requests: at `at` seconds, `requests` in a row; the last one refused
// with `retry_after`, or all taken when it is 0.
struct Step {
  double at;
  int requests;
  int retry_after;
};

struct BucketCase {
  const char* name;
  unsigned per_minute;
  unsigned burst;
  std::vector<Step> steps;
};

const BucketCase kBucketCases[] = {
    {"a burst then a refusal for one token's time", 30, 10, {{0, 10, 0}, {0, 1, 2}}},
    {"a refusal takes nothing", 30, 10, {{0, 10, 0}, {0, 1, 2}, {0, 1, 2}, {2, 1, 0}}},
    {"one token back after its interval", 30, 10, {{0, 10, 0}, {2, 1, 0}, {2, 1, 2}}},
    {"a partial token: the wait rounds up", 30, 10, {{0, 10, 0}, {0.5, 1, 2}, {1.5, 1, 1}}},
    {"refill stops at the burst", 30, 10, {{0, 10, 0}, {3600, 10, 0}, {3600, 1, 2}}},
    {"slow rate: a minute's wait", 1, 1, {{0, 1, 0}, {0, 1, 60}, {59, 1, 1}, {60, 1, 0}}},
    {"burst 0 is read as 1", 60, 0, {{0, 1, 0}, {0, 1, 1}, {1, 1, 0}}},
    {"steady at the rate never waits", 60, 2, {{0, 2, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}, {3, 1, 1}}},
    {"rate 0: no limit", 0, 10, {{0, 1000, 0}}},
};

class Buckets : public ::testing::TestWithParam<BucketCase> {};

TEST_P(Buckets, TakeAndRefuse) {
  const BucketCase& row = GetParam();
  service::TokenBuckets buckets(row.per_minute, row.burst);
  for (const Step& step : row.steps) {
    const Clock::time_point now =
        t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step.at));
    SCOPED_TRACE("at " + std::to_string(step.at) + " s");
    for (int i = 0; i + 1 < step.requests; ++i)
      ASSERT_EQ(buckets.take("203.0.113.7", now), std::nullopt) << "request " << i;
    const auto last = buckets.take("203.0.113.7", now);
    if (step.retry_after == 0) {
      EXPECT_EQ(last, std::nullopt);
    } else {
      EXPECT_EQ(last, seconds(step.retry_after));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Buckets, ::testing::ValuesIn(kBucketCases),
                         [](const auto& info) { return "row" + std::to_string(info.index); });

TEST(TokenBuckets, KeysAreCountedApart) {
  service::TokenBuckets buckets(30, 2);
  EXPECT_EQ(buckets.take("a", t0), std::nullopt);
  EXPECT_EQ(buckets.take("a", t0), std::nullopt);
  EXPECT_TRUE(buckets.take("a", t0));
  EXPECT_EQ(buckets.take("b", t0), std::nullopt);
  EXPECT_EQ(buckets.size(), 2u);
}

TEST(TokenBuckets, RateZeroRemembersNothing) {
  service::TokenBuckets buckets(0, 10);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(buckets.take(std::to_string(i), t0), std::nullopt);
  EXPECT_EQ(buckets.size(), 0u);
}

// A flood of distinct addresses: the table stays at its bound, the newest keys keep their
// buckets and the oldest are forgotten (their next request gets a fresh burst).
TEST(TokenBuckets, AFloodOfKeysStaysAtTheBound) {
  constexpr std::size_t bound = 1000;
  service::TokenBuckets buckets(30, 1, bound);
  for (int i = 0; i < 20000; ++i)
    ASSERT_EQ(buckets.take("k" + std::to_string(i), t0), std::nullopt);
  EXPECT_EQ(buckets.size(), bound);
  EXPECT_TRUE(buckets.take("k19999", t0)) << "a recent key keeps its empty bucket";
  EXPECT_EQ(buckets.take("k0", t0), std::nullopt) << "the oldest key was forgotten";
  EXPECT_EQ(buckets.size(), bound);
}

// Buckets that are full again weigh nothing: they go as the table is touched, before the bound.
TEST(TokenBuckets, FullBucketsAreForgotten) {
  service::TokenBuckets buckets(60, 1, 1000);
  for (int i = 0; i < 100; ++i)
    buckets.take("k" + std::to_string(i), t0);
  EXPECT_EQ(buckets.size(), 100u);
  for (int i = 0; i < 100; ++i)
    buckets.take("fresh", t0 + seconds(10 + i));
  EXPECT_EQ(buckets.size(), 1u);
}

// A refused key that is the only one kept survives the sweep of full buckets.
TEST(TokenBuckets, TheKeyBeingTakenFromStays) {
  service::TokenBuckets buckets(60, 1, 4);
  EXPECT_EQ(buckets.take("a", t0), std::nullopt);
  EXPECT_EQ(buckets.take("a", t0 + seconds(5)), std::nullopt);
  EXPECT_EQ(buckets.take("a", t0 + seconds(5)), seconds(1));
  EXPECT_EQ(buckets.size(), 1u);
}

// Every address of one /64 shares a bucket; the next /64 has its own.
TEST(TokenBuckets, IPv6ClientsShareTheirSlash64) {
  service::TokenBuckets buckets(30, 2);
  EXPECT_EQ(buckets.take(service::client_key("2001:db8:1:2::1"), t0), std::nullopt);
  EXPECT_EQ(buckets.take(service::client_key("2001:db8:1:2:ffff:1:2:3"), t0), std::nullopt);
  EXPECT_TRUE(buckets.take(service::client_key("2001:db8:1:2:abcd::9"), t0));
  EXPECT_EQ(buckets.take(service::client_key("2001:db8:1:3::1"), t0), std::nullopt);
}

struct KeyCase {
  const char* address;
  const char* key;
};

const KeyCase kKeyCases[] = {
    {"203.0.113.7", "203.0.113.7"},
    {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
    {"2001:DB8:1:2::9", "2001:db8:1:2::/64"},
    {"2001:0db8:0001:0002:0000:0000:0000:0001", "2001:db8:1:2::/64"},
    {"[2001:db8::1]", "2001:db8::/64"},
    {"fe80::1%eth0", "fe80::/64"},
    {"::1", "::/64"},
    {"::ffff:203.0.113.7", "203.0.113.7"},
    {"::FFFF:192.0.2.1", "192.0.2.1"},
    {"not an address", "not an address"},
    {"", ""},
};

TEST(ClientKey, Table) {
  for (const KeyCase& row : kKeyCases)
    EXPECT_EQ(service::client_key(row.address), row.key) << row.address;
}

// ---- Registrable domain -------------------------------------------------------------------------

struct DomainCase {
  const char* host;
  const char* domain;
};

const DomainCase kDomainCases[] = {
    {"abc123.douyin.com", "douyin.com"},
    {"v.douyin.com", "douyin.com"},
    {"douyin.com", "douyin.com"},
    {"V.Douyin.COM.", "douyin.com"},
    {"v.douyin.com..", "douyin.com"},
    {"a.b.c.aweme.snssdk.com", "snssdk.com"},
    {"www.example.com.cn", "example.com.cn"},
    {"example.com.cn", "example.com.cn"},
    {"com.cn", "com.cn"},
    {"v.bbc.co.uk", "bbc.co.uk"},
    {"video.weibo.cn", "weibo.cn"},
    {"m.example.com.hk", "example.com.hk"},
    {"localhost", "localhost"},
    {"203.0.113.7", "203.0.113.7"},
    {"2001:db8::1", "2001:db8::1"},
    {"[2001:db8::1]", "[2001:db8::1]"},
    {"", ""},
};

TEST(RegistrableDomain, Table) {
  for (const DomainCase& row : kDomainCases)
    EXPECT_EQ(service::registrable_domain(row.host), row.domain) << row.host;
}

// ---- Public URLs -------------------------------------------------------------------------------

struct UrlCase {
  const char* text;
  const char* base;  // nullptr: refused
  const char* host = "";
  int port = 0;
};

const UrlCase kUrlCases[] = {
    {"https://v.example.org", "https://v.example.org", "v.example.org", 443},
    {"https://v.example.org/", "https://v.example.org", "v.example.org", 443},
    {"HTTPS://V.Example.ORG.", "https://v.example.org", "v.example.org", 443},
    {"http://v.example.org", "http://v.example.org", "v.example.org", 80},
    {"https://v.example.org:443", "https://v.example.org", "v.example.org", 443},
    {"http://v.example.org:8080/", "http://v.example.org:8080", "v.example.org", 8080},
    {"https://v.example.org:80", "https://v.example.org:80", "v.example.org", 80},
    {"http://[2001:db8::1]:8080", "http://[2001:db8::1]:8080", "2001:db8::1", 8080},
    {"http://203.0.113.7", "http://203.0.113.7", "203.0.113.7", 80},
    {"ftp://v.example.org", nullptr},
    {"v.example.org", nullptr},
    {"https://", nullptr},
    {"https:///", nullptr},
    {"https://v.example.org/parse", nullptr},
    {"https://v.example.org//", nullptr},
    {"https://v.example.org/?a=1", nullptr},
    {"https://v.example.org?a=1", nullptr},
    {"https://v.example.org#top", nullptr},
    {"https://user:pass@v.example.org", nullptr},
    {"https://v.example.org:0", nullptr},
    {"https://v.example.org:65536", nullptr},
    {"https://v.example.org:443x", nullptr},
    {"https://v.example.org:", "https://v.example.org", "v.example.org", 443},
    {"https://v ex.org", nullptr},
    {"https://v..example.org", nullptr},
    {"https://[2001:db8::1", nullptr},
    {"https://[v.example.org]", nullptr},
    {"https://2001:db8::1", nullptr},
};

TEST(ParsePublicUrl, Table) {
  for (const UrlCase& row : kUrlCases) {
    const auto parsed = service::parse_public_url(row.text);
    if (!row.base) {
      ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << row.text;
      EXPECT_FALSE(std::get<std::string>(parsed).empty()) << row.text;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<service::PublicUrl>(parsed))
        << row.text << ": " << std::get<std::string>(parsed);
    const service::PublicUrl& url = std::get<service::PublicUrl>(parsed);
    EXPECT_EQ(url.base(), row.base) << row.text;
    EXPECT_EQ(url.host, row.host) << row.text;
    EXPECT_EQ(url.port, row.port) << row.text;
  }
}

// ---- Host names ---------------------------------------------------------------------------------

service::PublicUrl public_url(const char* text) {
  return std::get<service::PublicUrl>(service::parse_public_url(text));
}

struct HostCase {
  const char* host;
  bool allowed;
};

struct HostRulesCase {
  const char* name;
  service::HostRules rules;
  std::vector<HostCase> hosts;
};

const std::vector<HostRulesCase>& host_rules_cases() {
  static const std::vector<HostRulesCase> cases = {
      {"a public https URL behind a proxy, the service on loopback",
       {.public_urls = {public_url("https://v.example.org")}, .listen_address = "127.0.0.1"},
       {{"v.example.org", true},
        {"V.EXAMPLE.ORG", true},
        {"v.example.org.", true},
        {"v.example.org:443", true},
        {"v.example.org:80", false},
        {"v.example.org:8443", false},
        {"w.example.org", false},
        {"example.org", false},
        {"v.example.org.evil.test", false},
        {"127.0.0.1", true},
        {"127.0.0.1:8080", true},
        {"127.0.0.2", false},
        {"localhost:8080", true},
        {"LocalHost", true},
        {"[::1]", false},
        {"203.0.113.7", false},
        {"rebind.attacker.test:8080", false},
        {"", false},
        {":443", false},
        {"v.example.org:", true},
        {"v.example.org:x", false},
        {"v.example.org:443:443", false},
        {"v.example.org/x", false},
        {"user@v.example.org", false},
        {"v .example.org", false},
        {"v..example.org", false},
        {".", false}}},
      {"a public URL with its own port",
       {.public_urls = {public_url("http://v.example.org:8080"), public_url("https://[2001:db8::5]")}},
       {{"v.example.org:8080", true},
        {"v.example.org", false},
        {"v.example.org:80", false},
        {"[2001:db8::5]", true},
        {"[2001:DB8:0::5]:443", true},
        {"[2001:db8::5]:80", false},
        {"2001:db8::5", false},
        {"localhost", false}}},
      {"listening on every IPv4 address",
       {.listen_address = "0.0.0.0"},
       {{"192.168.1.20:8080", true},
        {"203.0.113.7", true},
        {"[2001:db8::1]:8080", true},
        {"localhost", true},
        {"[::1", false},
        {"[not:an:address]", false},
        {"nas.local:8080", false},
        {"", false}}},
      {"listening on every IPv6 address",
       {.listen_address = "::"},
       {{"[fe80::1]:8080", true}, {"10.0.0.2", true}, {"localhost:1", true}, {"my.host", false}}},
      {"listening on one LAN address",
       {.listen_address = "192.168.1.20"},
       {{"192.168.1.20:8080", true}, {"192.168.1.21", false}, {"localhost", false}}},
      {"listening on IPv6 loopback, bracketed",
       {.listen_address = "[::1]"},
       {{"[::1]:8080", true}, {"[0:0::1]", true}, {"localhost", true}, {"127.0.0.1", false}}},
      {"the window program's own names",
       {.listen_address = "127.0.0.1", .names = {".example", "Api.Local."}},
       {{"service.vidparse.example", true},
        {"service.vidparse.example:443", true},
        {"SERVICE.VIDPARSE.EXAMPLE.", true},
        {"example", false},
        {"service.vidparse.example.com", false},
        {"notexample", false},
        {"api.local", true},
        {"x.api.local", false}}},
  };
  return cases;
}

TEST(HostNames, Table) {
  for (const HostRulesCase& row : host_rules_cases()) {
    SCOPED_TRACE(row.name);
    const service::HostNames names(row.rules);
    EXPECT_TRUE(names.checks());
    for (const HostCase& host : row.hosts)
      EXPECT_EQ(names.allows(host.host), host.allowed) << "Host: " << host.host;
  }
}

// inet_pton stops at a zero byte; an address followed by one is no address.
TEST(HostNames, AZeroByteEndsNoAddress) {
  using namespace std::string_literals;
  const service::HostNames names(service::HostRules{.listen_address = "0.0.0.0"});
  for (const std::string& host : {"[::1\0evil]"s, "203.0.113.7\0.evil.test"s, "localhost\0"s})
    EXPECT_FALSE(names.allows(host)) << host.size();
  EXPECT_EQ(service::client_key("203.0.113.7\0x"s), "203.0.113.7\0x"s);
  EXPECT_EQ(service::registrable_domain("1.2.3.4\0.evil.test"s), "evil.test");
}

TEST(HostNames, NoRulesAllowsEveryHost) {
  for (const service::HostNames& names : {service::HostNames(), service::HostNames(service::HostRules{})}) {
    EXPECT_FALSE(names.checks());
    for (const char* host : {"v.example.org", "", "[::1", "anything at all"})
      EXPECT_TRUE(names.allows(host)) << host;
    EXPECT_EQ(names.public_base(), std::nullopt);
  }
}

TEST(HostNames, PublicBaseIsTheFirstPublicUrl) {
  const service::HostNames names(service::HostRules{
      .public_urls = {public_url("HTTPS://V.Example.org:443/"), public_url("http://backup.example.org:8080")},
      .listen_address = "0.0.0.0"});
  EXPECT_EQ(names.public_base(), "https://v.example.org");
  const service::HostNames listening(service::HostRules{.listen_address = "0.0.0.0"});
  EXPECT_EQ(listening.public_base(), std::nullopt);
}

}  // namespace
