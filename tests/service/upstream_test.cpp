// The outbound side's bookkeeping: pacing per host, the cache of resolved links, and the
// settings every request to a site gets.

#include <gtest/gtest.h>

#include "service/upstream.h"
#include "tests/support/local_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(Pacer, SpacesRequestsToOneHostAndLeavesOthersAlone) {
  service::Pacer pacer(milliseconds(200));
  const Clock::time_point t0{};
  EXPECT_EQ(pacer.reserve("a.example", t0), Clock::duration::zero());
  EXPECT_EQ(pacer.reserve("a.example", t0), milliseconds(200));
  EXPECT_EQ(pacer.reserve("a.example", t0 + milliseconds(50)), milliseconds(350));
  EXPECT_EQ(pacer.reserve("b.example", t0), Clock::duration::zero());
  // Once its slot has passed a host owes nothing.
  EXPECT_EQ(pacer.reserve("a.example", t0 + milliseconds(1000)), Clock::duration::zero());
}

TEST(Pacer, RemembersABoundedNumberOfHosts) {
  service::Pacer pacer(milliseconds(200), 3);
  const Clock::time_point t0{};
  for (const char* host : {"a", "b", "c"})
    pacer.reserve(host, t0);
  // A fourth host at a later time: the table is trimmed of hosts whose slot has passed.
  EXPECT_EQ(pacer.reserve("d", t0 + milliseconds(300)), Clock::duration::zero());
  EXPECT_EQ(pacer.reserve("a", t0 + milliseconds(300)), Clock::duration::zero());
}

service::Work work_titled(const std::string& title) {
  service::Work work;
  work.title = title;
  work.videos.push_back({"http://127.0.0.1:9/" + title, {}});
  return work;
}

TEST(ResolveCache, KeepsWorksUntilTheirTimeIsUp) {
  service::ResolveCache cache(8, std::chrono::seconds(300));
  const Clock::time_point t0{};
  cache.put("k", work_titled("a"), t0);
  ASSERT_TRUE(cache.get("k", t0 + std::chrono::seconds(299)));
  EXPECT_EQ(cache.get("k", t0 + std::chrono::seconds(299))->title, "a");
  EXPECT_FALSE(cache.get("k", t0 + std::chrono::seconds(300)));
  EXPECT_EQ(cache.size(), 0u);
}

TEST(ResolveCache, DropsTheLeastRecentlyUsedPastItsCapacity) {
  service::ResolveCache cache(2, std::chrono::seconds(300));
  const Clock::time_point t0{};
  cache.put("a", work_titled("a"), t0);
  cache.put("b", work_titled("b"), t0);
  ASSERT_TRUE(cache.get("a", t0));  // a is now the most recent
  cache.put("c", work_titled("c"), t0);
  EXPECT_TRUE(cache.get("a", t0));
  EXPECT_FALSE(cache.get("b", t0));
  EXPECT_TRUE(cache.get("c", t0));
  EXPECT_EQ(cache.size(), 2u);
}

TEST(NetUpstream, BoundsBodiesAndKeepsTheCallersOwnSettings) {
  testing_support::LocalServer site;
  site.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(4096, 'x'), "text/plain");
  });
  site.start();
  service::NetUpstream upstream({.body_limit = 1024, .pace = milliseconds(0)});
  const net::Response bounded = upstream.fetch({.url = site.url("/big"), .proxy_mode = net::ProxyMode::none});
  EXPECT_EQ(bounded.error, net::FetchError::too_large);
  const net::Response own =
      upstream.fetch({.url = site.url("/big"), .proxy_mode = net::ProxyMode::none, .body_limit = 8192});
  ASSERT_TRUE(own) << own.error_detail;
  EXPECT_EQ(own.body.size(), 4096u);
}

}  // namespace

namespace {

// A padded link or a long title weighs what it weighs: the cache stays under its byte bound
// whatever the number of entries, and a work heavier than the whole bound is not kept.
TEST(ResolveCache, StaysUnderItsByteBound) {
  constexpr std::size_t bound = 64 * 1024;
  service::ResolveCache cache(1024, std::chrono::seconds(300), bound);
  const Clock::time_point t0{};
  const std::string padding(4000, 'x');
  for (int i = 0; i < 100; ++i)
    cache.put("https://v.douyin.com/x?pad=" + padding + std::to_string(i),
              work_titled("t" + std::to_string(i)), t0);
  EXPECT_LE(cache.bytes(), bound);
  EXPECT_GT(cache.size(), 0u);
  EXPECT_LT(cache.size(), 100u);
  // The newest is kept, the oldest went first.
  EXPECT_TRUE(cache.get("https://v.douyin.com/x?pad=" + padding + "99", t0));
  EXPECT_FALSE(cache.get("https://v.douyin.com/x?pad=" + padding + "0", t0));

  cache.put("huge", work_titled(std::string(bound, 'y')), t0);
  EXPECT_FALSE(cache.get("huge", t0));
  EXPECT_LE(cache.bytes(), bound);
}

}  // namespace
