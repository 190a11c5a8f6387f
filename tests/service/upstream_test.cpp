// The outbound side's bookkeeping: pacing per host, the cache of resolved works, and the
// settings every request to a site gets.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "service/upstream.h"
#include "tests/support/local_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(Pacer, SpacesRequestsToOneHostAndLeavesOthersAlone) {
  service::Pacer pacer(milliseconds(200));
  const Clock::time_point t0{};
  EXPECT_EQ(pacer.reserve("a.example", t0), Clock::duration::zero());
  // Each reserve returns how long the caller must wait, and it moves the host's next slot one
  // spacing later. The first call at t0 owes nothing and sets the slot to t0+200. This call waits
  // 200 ms and moves the slot to t0+400.
  EXPECT_EQ(pacer.reserve("a.example", t0), milliseconds(200));
  // The slot is now t0+400, and this call comes at t0+50, so it waits 400-50 = 350 ms. The slot
  // moves on to t0+600, and at t0+1000 that slot has passed.
  EXPECT_EQ(pacer.reserve("a.example", t0 + milliseconds(50)), milliseconds(350));
  EXPECT_EQ(pacer.reserve("b.example", t0), Clock::duration::zero());
  // Once its slot has passed a host owes nothing.
  EXPECT_EQ(pacer.reserve("a.example", t0 + milliseconds(1000)), Clock::duration::zero());
}

// The third argument caps how many hosts the pacer remembers. Three hosts fill it at t0, and each
// host's slot is at t0+200.
TEST(Pacer, RemembersABoundedNumberOfHosts) {
  service::Pacer pacer(milliseconds(200), 3);
  const Clock::time_point t0{};
  for (const char* host : {"a", "b", "c"})
    pacer.reserve(host, t0);
  // A fourth host at a later time: the table is trimmed of hosts whose slot has passed.
  EXPECT_EQ(pacer.reserve("d", t0 + milliseconds(300)), Clock::duration::zero());
  // At t0+300 the slot of "a" (t0+200) has passed either way, so "a" owes nothing whether or not
  // it was trimmed. The test only shows that "d" found room without a wait.
  EXPECT_EQ(pacer.reserve("a", t0 + milliseconds(300)), Clock::duration::zero());
}

// The one video's URL carries the title, so a long title makes the work long in two places. The
// byte-bound tests rely on this to build works of a chosen weight.
service::Work work_titled(const std::string& title) {
  service::Work work;
  work.title = title;
  work.videos.push_back({"http://127.0.0.1:9/" + title, {}});
  return work;
}

// The entry lives exactly 300 s. At 299 s it is found, and at 300 s it is already gone, so the end
// is not included. The size of 0 afterwards shows that the failed get also removed the expired
// entry.
TEST(ResolveCache, KeepsWorksUntilTheirTimeIsUp) {
  service::ResolveCache cache(8, std::chrono::seconds(300));
  const Clock::time_point t0{};
  cache.put("k", work_titled("a"), t0);
  ASSERT_TRUE(cache.get("k", t0 + std::chrono::seconds(299)));
  EXPECT_EQ(cache.get("k", t0 + std::chrono::seconds(299))->title, "a");
  EXPECT_FALSE(cache.get("k", t0 + std::chrono::seconds(300)));
  EXPECT_EQ(cache.size(), 0u);
}

// Capacity is two works, and a get counts as a use. Reading "a" makes "b" the least recently used,
// so putting "c" pushes out "b".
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

// The upstream's own body_limit of 1024 applies to a request that sets none, so the 4096-byte body
// fails with too_large. A request that sets body_limit 8192 gets the whole body. The request's
// setting wins over the upstream's. A pace of zero keeps the second fetch to the same host from
// waiting.
TEST(NetUpstream, BoundsBodiesAndKeepsTheCallersOwnSettings) {
  testing_support::LocalServer site;
  site.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(4096, 'x'), "text/plain");
  });
  site.start();
  service::NetUpstream upstream({.body_limit = 1024, .pace = milliseconds(0)});
  const net::Response bounded = upstream.fetch({.url = site.url("/big"), .proxy_mode = net::ProxyMode::none});
  // The response is checked through its error field here, while the call below uses its bool
  // conversion and prints error_detail on failure.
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
  // Each key carries about 4000 bytes of padding, so 100 keys weigh about 400 KB. That is far over
  // the 64 KiB bound, while the count of 1024 is never reached, so only the byte bound can push
  // entries out. By keys alone at most about 16 fit.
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

  // The title alone is as long as the whole bound, and the video URL repeats it, so this work
  // cannot fit. The put leaves it out and the byte total stays within the bound.
  cache.put("huge", work_titled(std::string(bound, 'y')), t0);
  EXPECT_FALSE(cache.get("huge", t0));
  EXPECT_LE(cache.bytes(), bound);
}

}  // namespace

namespace {

// Service paths serve as the site part of the cache's keys, so the same id under two paths is two
// works.
constexpr std::string_view kDouyin = "/video/douyin";
constexpr std::string_view kKuaishou = "/video/kuaishou";

// An empty id gives a work with no id, which the cache can keep only by its link.
service::Work work_of(const std::string& id, const std::string& title) {
  service::Work work = work_titled(title);
  work.id = id;
  return work;
}

// One step of a cache's life: a put of a work with `id_of_put` (empty: none) and `title` under a
// link, or a look-up by link or by id that finds the work titled `title` ("": nothing). An empty
// site is the old single-key form.
struct CacheStep {
  // put stores a work, get looks one up by link, and get_work looks one up by the work's id.
  enum { put, get, get_work } what;
  std::string_view site;
  std::string link_or_id;
  std::string id_of_put;
  std::string title;
  // Seconds after the clock's epoch at which the step happens. Rows leave it at 0 unless time
  // matters.
  int at_s = 0;
};

struct CacheCase {
  const char* name;
  std::vector<CacheStep> steps;
  // Counts works, not links, because several links may share one entry.
  std::size_t works;  // kept at the end
};

const std::vector<CacheCase>& cache_cases() {
  using S = CacheStep;
  // Built once and reused by every run. In the time row, the put at 100 s renews work 7, so link
  // a, first put at 0 s, is still found at 399 s. Everything ends at 100+300 = 400 s, which shows
  // that links and id share the work's one expiry.
  static const std::vector<CacheCase> cases = {
      {"a second link to the same work joins its entry",
       {{S::put, kDouyin, "https://v.douyin.com/a/", "7", "first"},
        {S::put, kDouyin, "https://www.douyin.com/video/7?x=1", "7", "second"},
        {S::get, kDouyin, "https://v.douyin.com/a/", "", "second"},
        {S::get, kDouyin, "https://www.douyin.com/video/7?x=1", "", "second"},
        {S::get_work, kDouyin, "7", "", "second"}},
       1},
      {"a link already known is not counted twice",
       {{S::put, kDouyin, "https://v.douyin.com/a/", "7", "first"},
        {S::put, kDouyin, "https://v.douyin.com/a/", "7", "again"},
        {S::get, kDouyin, "https://v.douyin.com/a/", "", "again"}},
       1},
      {"the same id on two sites is two works",
       {{S::put, kDouyin, "https://v.douyin.com/a/", "7", "douyin"},
        {S::put, kKuaishou, "https://v.kuaishou.com/b", "7", "kuaishou"},
        {S::get_work, kDouyin, "7", "", "douyin"},
        {S::get_work, kKuaishou, "7", "", "kuaishou"},
        {S::get, kKuaishou, "https://v.douyin.com/a/", "", ""}},
       2},
      {"works without an id are kept by their link alone",
       {{S::put, kDouyin, "https://v.douyin.com/a/", "", "a"},
        {S::put, kDouyin, "https://v.douyin.com/b/", "", "b"},
        {S::get, kDouyin, "https://v.douyin.com/a/", "", "a"},
        {S::get, kDouyin, "https://v.douyin.com/b/", "", "b"},
        {S::get_work, kDouyin, "", "", ""}},
       2},
      {"a link found again without an id replaces its work",
       {{S::put, kDouyin, "https://v.douyin.com/a/", "", "old"},
        {S::put, kDouyin, "https://v.douyin.com/a/", "", "new"},
        {S::get, kDouyin, "https://v.douyin.com/a/", "", "new"}},
       1},
      {"a link that now leads to another work moves there; the first work stays under its id",
       {{S::put, kDouyin, "https://v.douyin.com/a/", "7", "seven"},
        {S::put, kDouyin, "https://v.douyin.com/a/", "8", "eight"},
        {S::get, kDouyin, "https://v.douyin.com/a/", "", "eight"},
        {S::get_work, kDouyin, "7", "", "seven"},
        {S::get_work, kDouyin, "8", "", "eight"}},
       2},
      {"a work first kept without an id is replaced when its link gives one",
       {{S::put, kDouyin, "https://v.douyin.com/a/", "", "plain"},
        {S::put, kDouyin, "https://v.douyin.com/a/", "7", "seven"},
        {S::get, kDouyin, "https://v.douyin.com/a/", "", "seven"}},
       1},
      {"every link and the id end with the work's time",
       {{S::put, kDouyin, "https://v.douyin.com/a/", "7", "seven"},
        {S::put, kDouyin, "https://v.douyin.com/b/", "7", "seven", 100},
        {S::get, kDouyin, "https://v.douyin.com/a/", "", "seven", 399},
        {S::get, kDouyin, "https://v.douyin.com/a/", "", "", 400},
        {S::get, kDouyin, "https://v.douyin.com/b/", "", "", 400},
        {S::get_work, kDouyin, "7", "", "", 400}},
       0},
      {"the old single-key form stays apart from the sites' links",
       {{S::put, {}, "/video/douyin https://v.douyin.com/a/", "7", "keyed"},
        {S::get, {}, "/video/douyin https://v.douyin.com/a/", "", "keyed"},
        {S::get, kDouyin, "https://v.douyin.com/a/", "", ""},
        {S::get_work, kDouyin, "7", "", ""}},
       1},
  };
  return cases;
}

TEST(ResolveCache, WorksByIdAndLink) {
  for (const CacheCase& row : cache_cases()) {
    SCOPED_TRACE(row.name);
    // Each row starts from a fresh cache, so rows cannot affect one another.
    service::ResolveCache cache(8, std::chrono::seconds(300));
    for (const CacheStep& step : row.steps) {
      const Clock::time_point now = Clock::time_point{} + std::chrono::seconds(step.at_s);
      std::optional<service::Work> found;
      switch (step.what) {
        case CacheStep::put:
          // An empty site selects the two-argument overloads, the old single-key form in which the
          // key text already includes the path.
          if (step.site.empty()) {
            cache.put(step.link_or_id, work_of(step.id_of_put, step.title), now);
          } else {
            cache.put(step.site, step.link_or_id, work_of(step.id_of_put, step.title), now);
          }
          // A put has no result to check, so the loop moves on to the next step.
          continue;
        case CacheStep::get:
          found = step.site.empty() ? cache.get(step.link_or_id, now)
                                    : cache.get(step.site, step.link_or_id, now);
          break;
        case CacheStep::get_work:
          found = cache.get_work(step.site, step.link_or_id, now);
          break;
      }
      SCOPED_TRACE(std::string(step.site) + " " + step.link_or_id);
      // A failed EXPECT_FALSE means found holds a work, so the streamed found->title is only read
      // when a value is there.
      if (step.title.empty()) {
        EXPECT_FALSE(found) << found->title;
      } else {
        // ASSERT ends the test on a miss, before found->title would be read from an empty
        // optional.
        ASSERT_TRUE(found);
        EXPECT_EQ(found->title, step.title);
      }
    }
    // A row may leave a different number of works than links, and this check reads only the works.
    EXPECT_EQ(cache.size(), row.works);
  }
}

// A work's links go with it when it is pushed out.
TEST(ResolveCache, LinksGoWithTheirWork) {
  // Capacity is one work. Work 7 is stored under two links, then work 8 pushes it out.
  service::ResolveCache cache(1, std::chrono::seconds(300));
  const Clock::time_point t0{};
  cache.put(kDouyin, "https://v.douyin.com/a/", work_of("7", "seven"), t0);
  cache.put(kDouyin, "https://v.douyin.com/b/", work_of("7", "seven"), t0);
  const std::size_t one_work = cache.bytes();
  cache.put(kDouyin, "https://v.douyin.com/c/", work_of("8", "eight"), t0);
  EXPECT_FALSE(cache.get(kDouyin, "https://v.douyin.com/a/", t0));
  EXPECT_FALSE(cache.get(kDouyin, "https://v.douyin.com/b/", t0));
  EXPECT_FALSE(cache.get_work(kDouyin, "7", t0));
  EXPECT_TRUE(cache.get(kDouyin, "https://v.douyin.com/c/", t0));
  EXPECT_EQ(cache.size(), 1u);
  // Work 8 has one link where work 7 had two, and its title and id are the same length as work
  // 7's. The lower total shows that the dropped links' bytes were released along with their work.
  EXPECT_LT(cache.bytes(), one_work);
}

// Padded variations of one link: each weighs what it weighs, a work keeps its newest
// max_links links, and the flood neither passes the byte bound nor pushes other works out.
TEST(ResolveCache, LinksCountAgainstTheBoundAndAreFewPerWork) {
  constexpr std::size_t bound = 64 * 1024;
  service::ResolveCache cache(1024, std::chrono::seconds(300), bound);
  const Clock::time_point t0{};
  cache.put(kKuaishou, "https://v.kuaishou.com/other", work_of("1", "other"), t0);
  const std::size_t before = cache.bytes();
  const std::string padding(1000, 'x');
  const auto variant = [&padding](int i) {
    return "https://www.douyin.com/video/7?pad=" + padding + std::to_string(i);
  };
  cache.put(kDouyin, variant(0), work_of("7", "seven"), t0);
  const std::size_t with_one_link = cache.bytes();
  cache.put(kDouyin, variant(1), work_of("7", "seven"), t0);
  // The new link's about 1000 padded bytes are counted twice, once in the work's entry and once in
  // the link index.
  EXPECT_GE(cache.bytes() - with_one_link, 2 * padding.size())
      << "a link weighs its text, in the entry and the index";
  // The flood adds 998 more variants of the same work 7, each under its own padded link.
  for (int i = 2; i < 1000; ++i)
    cache.put(kDouyin, variant(i), work_of("7", "seven"), t0);
  EXPECT_LE(cache.bytes(), bound);
  EXPECT_GT(cache.bytes(), before);
  // The flood sheds old links of work 7 instead of pushing out the kuaishou work, so both works
  // remain.
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_TRUE(cache.get(kKuaishou, "https://v.kuaishou.com/other", t0));
  EXPECT_TRUE(cache.get(kDouyin, variant(999), t0));
  // With max_links = k, the newest k links survive: variant(1000-k) through variant(999).
  // variant(999-k) is the first one dropped.
  EXPECT_TRUE(cache.get(kDouyin, variant(1000 - service::ResolveCache::max_links), t0));
  EXPECT_FALSE(cache.get(kDouyin, variant(999 - service::ResolveCache::max_links), t0));
  EXPECT_FALSE(cache.get(kDouyin, variant(0), t0));
}

// A work replaced by one heavier than the whole bound is not kept, nor are its links.
TEST(ResolveCache, AWorkHeavierThanTheBoundIsNotKept) {
  constexpr std::size_t bound = 64 * 1024;
  service::ResolveCache cache(16, std::chrono::seconds(300), bound);
  const Clock::time_point t0{};
  cache.put(kDouyin, "https://v.douyin.com/a/", work_of("7", "small"), t0);
  // The same id replaces the small work, and the replacement is too heavy to keep. Link a, which
  // pointed at the old work, goes too, and the cache ends empty with zero bytes.
  cache.put(kDouyin, "https://v.douyin.com/b/", work_of("7", std::string(bound, 'y')), t0);
  EXPECT_FALSE(cache.get(kDouyin, "https://v.douyin.com/a/", t0));
  EXPECT_FALSE(cache.get(kDouyin, "https://v.douyin.com/b/", t0));
  EXPECT_FALSE(cache.get_work(kDouyin, "7", t0));
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
}

}  // namespace
