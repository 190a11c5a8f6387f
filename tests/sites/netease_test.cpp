// NetEase Cloud Music MVs and videos against its hosts served locally with the sheet's replies.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "service/sites/sites.h"
#include "tests/sites/fake_sites.h"

namespace {

using service::Error;
using service::ErrorKind;
using service::Outcome;
using service::Work;
using sites_testing::FakeSites;
using sites_testing::redirect;
using sites_testing::reply;

constexpr const char* kMusicHost = "music.163.com";
constexpr const char* kMobileHost = "y.music.163.com";
constexpr const char* kShortHost = "163cn.tv";
// kN1Path and kN3Path differ only by the trailing slash, so each route can be given its own reply.
constexpr const char* kN1Path = "/api/mv/detail";
constexpr const char* kN3Path = "/api/mv/detail/";

// The brs keys are out of order (240, 480, 1080, 720), so the ordering test proves a numeric sort.
// A string sort would give 1080, 240, 480, 720, and document order would give 240, 480, 1080, 720;
// only a descending numeric sort yields the expected 1080, 720, 480, 240. Two artists let the test
// check that names are joined with "/".
const std::string kMvDetail = R"({"code":200,"data":{"id":10958064,"name":"交换余生","artistName":"林俊杰",
 "artists":[{"id":3684,"name":"林俊杰"},{"id":1,"name":"合唱"}],"desc":"…","briefDesc":"",
 "cover":"http://p1.music.126.net/cover.jpg","duration":364000,"publishTime":"2020-09-16",
 "brs":{"240":"http://vodkgeyttp8.vod.126.net/cloudmusic/240.mp4?wsSecret=a","480":"http://vod.example/480.mp4",
        "1080":"http://vodkgeyttp8.vod.126.net/cloudmusic/1080.mp4?wsSecret=b","720":"http://vod.example/720.mp4"}}})";
// og:video is percent-encoded here, while PageTagsAnswerWhenTheApiFails expects the decoded
// address, so the N2 route must decode it.
const std::string kMvPage = R"(<!DOCTYPE html><html><head>
<meta property="og:title" content="页面标题" />
<meta property="og:image" content="https://p1.music.126.net/page.jpg" />
<meta property="og:video" content="http%3A%2F%2Fvodkgeyttp8.vod.126.net%2Fcloudmusic%2Fpage.mp4%3FwsSecret%3Dc" />
</head><body></body></html>)";
// Served with status 200, so a missing work has to be recognised from the body's 404 error block
// rather than from the status code.
const std::string kMissingPage =
    R"(<html><head><title>网易云音乐</title></head><body><div class="u-errlg u-errlg-404">很抱歉，你要查找的网页找不到</div></body></html>)";

class NeteaseTest : public ::testing::Test {
 protected:
  // One FakeSites serves the whole suite and TearDownTestSuite frees it; per-test isolation comes
  // from reset() in SetUp.
  static void SetUpTestSuite() { hosts_ = new FakeSites({kMusicHost, kMobileHost, kShortHost}); }
  static void TearDownTestSuite() {
    delete hosts_;
    hosts_ = nullptr;
  }
  void SetUp() override {
    // A false valid() fails every test up front; the message points at openssl as the likely
    // cause.
    ASSERT_TRUE(hosts_->valid()) << "no local site hosts (openssl missing?)";
    // Clears what earlier tests registered and recorded, which is why the tests can assert exact
    // request counts.
    hosts_->reset();
  }
  // A new SiteUpstream over the shared hosts is built for each call, so the extractor's requests
  // reach the fake rather than the network.
  Outcome resolve(const std::string& link) {
    sites_testing::SiteUpstream upstream(*hosts_);
    return extractor_->resolve(link, upstream);
  }

  static inline FakeSites* hosts_ = nullptr;
  // Each test gets its own extractor from make_netease().
  std::unique_ptr<service::Extractor> extractor_ = service::sites::make_netease();
};

// The hash-fragment link still yields the id 10958064 for the API query.
TEST_F(NeteaseTest, MvDetailGivesEveryResolutionHighestFirst) {
  hosts_->on("GET", kMusicHost, kN1Path, reply(200, kMvDetail));
  const Outcome outcome = resolve("https://music.163.com/#/mv?id=10958064");
  ASSERT_TRUE(std::holds_alternative<Work>(outcome)) << std::get<Error>(outcome).detail;
  const Work& work = std::get<Work>(outcome);
  EXPECT_EQ(work.route, "N1");
  EXPECT_EQ(work.title, "交换余生");
  EXPECT_EQ(work.author, "林俊杰/合唱");
  EXPECT_EQ(work.cover.url, "http://p1.music.126.net/cover.jpg");
  std::vector<std::string> urls;
  for (const auto& video : work.videos)
    urls.push_back(video.url);
  // Every brs entry becomes a video, highest resolution first, whatever the host of its address.
  EXPECT_EQ(urls, (std::vector<std::string>{"http://vodkgeyttp8.vod.126.net/cloudmusic/1080.mp4?wsSecret=b",
                                            "http://vod.example/720.mp4", "http://vod.example/480.mp4",
                                            "http://vodkgeyttp8.vod.126.net/cloudmusic/240.mp4?wsSecret=a"}));

  const auto seen = hosts_->seen_by(kMusicHost);
  ASSERT_EQ(seen.size(), 1u);
  // The link is https, yet the N1 request is expected to go out over plain http.
  EXPECT_EQ(seen[0].scheme, "http");
  EXPECT_EQ(seen[0].query, "type=mp4&id=10958064");
  // N1 sends this Referer; N3 is expected to send a different one (see
  // HistoricApiAnswersWhenTheOtherTwoFail).
  EXPECT_EQ(seen[0].header("Referer"), "http://music.163.com/api/");
}

// With no artists array, the author comes from artistName alone.
TEST_F(NeteaseTest, ArtistNameWhenNoArtistList) {
  hosts_->on(
      "GET", kMusicHost, kN1Path,
      reply(200, R"({"code":200,"data":{"name":"t","artistName":"歌手","brs":{"720":"http://v/720.mp4"}}})"));
  const Outcome outcome = resolve("https://music.163.com/mv?id=5");
  ASSERT_TRUE(std::holds_alternative<Work>(outcome));
  EXPECT_EQ(std::get<Work>(outcome).author, "歌手");
}

struct LinkCase {
  const char* name;
  const char* link;
  const char* request;  // "path?query" of the first request to music.163.com; "" : refused
};

// Inherits the fixture, so each parameter gets its own SetUp, reset and extractor.
class NeteaseLinks : public NeteaseTest, public ::testing::WithParamInterface<LinkCase> {};

// Every handler is registered for each case, so one fixture body serves all link forms.
TEST_P(NeteaseLinks, EveryFormReachesItsRoute) {
  hosts_->on("GET", kShortHost, "/mvShort", redirect(302, "https://music.163.com/#/mv?id=777"));
  hosts_->on("GET", kShortHost, "/vidShort",
             redirect(301, "https://y.music.163.com/m/video?id=ABCDEF0123456789ABCDEF0123456789&userid=1"));
  // twoHops redirects to another short link, so the extractor must follow a chain of at least two
  // redirects.
  hosts_->on("GET", kShortHost, "/twoHops", redirect(302, "https://163cn.tv/mvShort"));
  hosts_->on("GET", kShortHost, "/song", redirect(302, "https://y.music.163.com/m/song?id=1234&userid=1"));
  // The song page resolves, so the refusal in the song cases comes from the link kind, not from a
  // failed fetch.
  hosts_->on("GET", kMobileHost, "/m/song", reply(200, "<html>song</html>", "text/html"));
  hosts_->on("GET", kMusicHost, kN1Path, reply(200, kMvDetail));
  hosts_->on("GET", kMusicHost, "/video", reply(200, kMvPage, "text/html"));
  const LinkCase& c = GetParam();
  const Outcome outcome = resolve(c.link);
  // An empty request marks a link that must be refused as unsupported_link.
  if (*c.request == '\0') {
    ASSERT_TRUE(std::holds_alternative<Error>(outcome));
    EXPECT_EQ(std::get<Error>(outcome).kind, ErrorKind::unsupported_link) << std::get<Error>(outcome).detail;
    // A refused link must not reach music.163.com at all; short-host redirects may still be
    // followed.
    EXPECT_TRUE(hosts_->seen_by(kMusicHost).empty());
    return;
  }
  ASSERT_TRUE(std::holds_alternative<Work>(outcome)) << std::get<Error>(outcome).detail;
  const auto seen = hosts_->seen_by(kMusicHost);
  ASSERT_FALSE(seen.empty());
  // Compares only the first request to music.163.com, joined as path?query.
  EXPECT_EQ(seen[0].path + "?" + seen[0].query, c.request);
}

// The name generator turns each case's name into the test name. mv_without_number shows that a
// non-numeric id is refused rather than sent.
INSTANTIATE_TEST_SUITE_P(
    Forms, NeteaseLinks,
    ::testing::Values(
        LinkCase{"hash_mv", "https://music.163.com/#/mv?id=10958064", "/api/mv/detail?type=mp4&id=10958064"},
        LinkCase{"plain_mv", "https://music.163.com/mv?id=10958064", "/api/mv/detail?type=mp4&id=10958064"},
        LinkCase{"mobile_mv", "https://y.music.163.com/m/mv?id=42&userid=9&app_version=8.9.0",
                 "/api/mv/detail?type=mp4&id=42"},
        LinkCase{"hash_video", "https://music.163.com/#/video?id=0123456789ABCDEF0123456789ABCDEF",
                 "/video?id=0123456789ABCDEF0123456789ABCDEF"},
        LinkCase{"short_mv", "https://163cn.tv/mvShort", "/api/mv/detail?type=mp4&id=777"},
        LinkCase{"short_two_hops", "https://163cn.tv/twoHops", "/api/mv/detail?type=mp4&id=777"},
        LinkCase{"short_video", "https://163cn.tv/vidShort", "/video?id=ABCDEF0123456789ABCDEF0123456789"},
        LinkCase{"song", "https://music.163.com/#/song?id=1234", ""},
        LinkCase{"playlist", "https://music.163.com/playlist?id=1234", ""},
        LinkCase{"short_song", "https://163cn.tv/song", ""},
        LinkCase{"mv_without_number", "https://music.163.com/#/mv?id=abc", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Four different API failures (a non-200 code in the body, no brs, HTTP 503, a non-JSON body) each
// fall through to N2.
TEST_F(NeteaseTest, PageTagsAnswerWhenTheApiFails) {
  struct Case {
    const char* name;
    int status;
    std::string body;
  };
  const Case cases[] = {{"login wall", 200, R"({"code":-462,"message":"需要登录"})"},
                        {"no brs", 200, R"({"code":200,"data":{"name":"t"}})"},
                        {"server error", 503, ""},
                        {"not json", 200, "<html></html>"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset per case so each case starts without the previous case's replies and recorded
    // requests.
    hosts_->reset();
    hosts_->on("GET", kMusicHost, kN1Path, reply(c.status, c.body));
    // The hash link "#/mv?id=…" is expected to fetch the page at /mv.
    hosts_->on("GET", kMusicHost, "/mv", reply(200, kMvPage, "text/html"));
    const Outcome outcome = resolve("https://music.163.com/#/mv?id=10958064");
    ASSERT_TRUE(std::holds_alternative<Work>(outcome)) << std::get<Error>(outcome).detail;
    const Work& work = std::get<Work>(outcome);
    EXPECT_EQ(work.route, "N2");
    EXPECT_EQ(work.title, "页面标题");
    EXPECT_EQ(work.cover.url, "https://p1.music.126.net/page.jpg");
    ASSERT_EQ(work.videos.size(), 1u);
    EXPECT_EQ(work.videos[0].url, "http://vodkgeyttp8.vod.126.net/cloudmusic/page.mp4?wsSecret=c");
  }
}

// N1 fails with 500 and the page has no tags, so only N3 can answer.
TEST_F(NeteaseTest, HistoricApiAnswersWhenTheOtherTwoFail) {
  hosts_->on("GET", kMusicHost, kN1Path, reply(500, ""));
  // An empty head makes N2 fail, which forces the third route.
  hosts_->on("GET", kMusicHost, "/mv", reply(200, "<html><head></head></html>", "text/html"));
  hosts_->on("GET", kMusicHost, kN3Path, reply(200, kMvDetail));
  const Outcome outcome = resolve("https://music.163.com/mv?id=10958064");
  ASSERT_TRUE(std::holds_alternative<Work>(outcome)) << std::get<Error>(outcome).detail;
  EXPECT_EQ(std::get<Work>(outcome).route, "N3");
  // All four brs entries from kMvDetail come through N3 as well.
  EXPECT_EQ(std::get<Work>(outcome).videos.size(), 4u);
  const auto seen = hosts_->seen_by(kMusicHost);
  // Three requests in order: N1, the /mv page, then N3 as the third.
  ASSERT_EQ(seen.size(), 3u);
  // ids carries the id as a percent-encoded JSON array: %5B and %5D are "[" and "]", so the value
  // is [10958064].
  EXPECT_EQ(seen[2].query, "id=10958064&ids=%5B10958064%5D");
  EXPECT_EQ(seen[2].header("Referer"), "http://music.163.com/");
}

TEST_F(NeteaseTest, FailuresAreClassified) {
  struct Case {
    const char* name;
    const char* link;
    int api_status;  // 0: no handler for either API form (the fake answers 404)
    std::string api_body;
    int page_status;
    std::string page_body;
    ErrorKind expected;
  };
  // login wall everywhere pairs an API error body with a 403 page and gets risk_control; all down
  // pairs 503 and 502 and gets upstream_unreachable. The video cases leave both API forms without
  // a handler, so only the page decides.
  const Case cases[] = {
      {"mv gone", "https://music.163.com/mv?id=1", 200, R"({"code":404,"msg":"not found"})", 200,
       kMissingPage, ErrorKind::work_unavailable},
      {"login wall everywhere", "https://music.163.com/mv?id=1", 200, R"({"code":-462})", 403, "",
       ErrorKind::risk_control},
      {"video gone", "https://music.163.com/#/video?id=0123456789ABCDEF0123456789ABCDEF", 0, "", 200,
       kMissingPage, ErrorKind::work_unavailable},
      {"video page changed", "https://music.163.com/video?id=0123456789ABCDEF0123456789ABCDEF", 0, "", 200,
       "<html><head><meta property=\"og:title\" content=\"t\"></head></html>", ErrorKind::upstream_changed},
      {"all down", "https://music.163.com/mv?id=1", 503, "", 502, "", ErrorKind::upstream_unreachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hosts_->reset();
    // A zero api_status registers neither API path, so the fake answers 404 for both.
    if (c.api_status) {
      hosts_->on("GET", kMusicHost, kN1Path, reply(c.api_status, c.api_body));
      hosts_->on("GET", kMusicHost, kN3Path, reply(c.api_status, c.api_body));
    }
    // Both page paths are registered because the cases mix /mv and /video links.
    hosts_->on("GET", kMusicHost, "/mv", reply(c.page_status, c.page_body, "text/html"));
    hosts_->on("GET", kMusicHost, "/video", reply(c.page_status, c.page_body, "text/html"));
    const Outcome outcome = resolve(c.link);
    ASSERT_TRUE(std::holds_alternative<Error>(outcome));
    EXPECT_EQ(std::get<Error>(outcome).kind, c.expected) << std::get<Error>(outcome).detail;
  }
}

// A 404 from the short-link host counts as the work being gone, not as the host being unreachable.
TEST_F(NeteaseTest, DeadShortLink) {
  hosts_->on("GET", kShortHost, "/nothing", reply(404, "", "text/html"));
  const Outcome outcome = resolve("https://163cn.tv/nothing");
  ASSERT_TRUE(std::holds_alternative<Error>(outcome));
  EXPECT_EQ(std::get<Error>(outcome).kind, ErrorKind::work_unavailable);
}

}  // namespace
