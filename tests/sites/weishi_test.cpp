// Weishi against its hosts served locally with the sheet's trimmed replies.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "service/sites/sites.h"
#include "tests/sites/fake_sites.h"

namespace {

using service::ErrorKind;
using service::Outcome;
using service::Work;
using sites_testing::FakeSites;
using sites_testing::redirect;
using sites_testing::reply;

// The four hosts the fake serves. kW1Path is the trpc route, answered by POST on kApiHost. kW2Path
// is the legacy route, answered by GET on kLegacyHost. kPagePath is the share page that the short
// link redirects to.
constexpr const char* kShortHost = "video.weishi.qq.com";
constexpr const char* kPageHost = "isee.weishi.qq.com";
constexpr const char* kApiHost = "api.weishi.qq.com";
constexpr const char* kLegacyHost = "h5.weishi.qq.com";
constexpr const char* kW1Path = "/trpc.weishi.weishi_h5_proxy.weishi_h5_proxy/WSH5GetPlayPage";
constexpr const char* kW2Path = "/webapp/json/weishi/WSH5GetPlayPage";
constexpr const char* kPagePath = "/ws/app-pages/share/index.html";

// video_spec_urls as the sheet shows it: a marked 1080p, two clean 720p (one a duplicate of the
// other's height and quality) and a clean 540p on plain http.
const std::string kW1Feed = R"({"rsp_header":{},"rsp_body":{"isdeleted":0,"errmsg":"","feeds":[{
 "id":"81PB80exg1X6EG6Ay","feed_desc":"标题 #tag","poster":{"id":123,"nick":"作者"},
 "video_url":"http://v.weishi.qq.com/top.mp4?dis_k=x",
 "video_cover":{"static_cover":{"url":"https://xp.qpic.cn/oscar_pic/0/c/480"}},
 "video_spec_urls":{
  "0":{"url":"http://v.weishi.qq.com/gzc_720.f70.mp4?dis_k=a&dis_t=1&weishi_play_expire=9","width":720,"height":1280,
       "videoQuality":3,"videoCoding":1,"haveWatermark":0,"fps":60,"size":"3452397"},
  "45":{"url":"http://v.weishi.qq.com/wm_1080.mp4","width":1080,"height":1920,"videoQuality":3,"haveWatermark":1},
  "46":{"url":"http://v.weishi.qq.com/gzc_540.mp4","width":540,"height":960,"videoQuality":2,"haveWatermark":0},
  "999":{"url":"https://v.weishi.qq.com/gzc_720_again.mp4","width":720,"height":1280,"videoQuality":3,"haveWatermark":0}}}]}})";
// A deleted work in W1's shape: isdeleted 1 and no feeds. With kW2Gone or no W2 handler at all,
// the table below expects work_unavailable.
const std::string kW1Gone =
    R"({"rsp_header":{},"rsp_body":{"isdeleted":1,"errmsg":"作品已删除","feeds":[]}})";
// W1 answers, but its only variant is watermarked, so W1 yields no clean video. The legacy test
// expects this to hand over to W2, and in the failure table it counts as a changed W1.
const std::string kW1OnlyMarked = R"({"rsp_header":{},"rsp_body":{"isdeleted":0,"errmsg":"","feeds":[{
 "feed_desc":"t","video_spec_urls":{"45":{"url":"http://v.weishi.qq.com/wm.mp4","height":1920,"haveWatermark":1}}}]}})";
// The legacy reply takes title, author and cover from feed_desc_withat, poster.nick and images[0].
// Its http video_url is expected back unchanged, whereas W1's spec addresses come back rewritten
// to https.
const std::string kW2Feed = R"({"ret":0,"msg":"","data":{"errmsg":"","feeds":[{"id":"81PB80exg1X6EG6Ay",
 "feed_desc_withat":"旧标题","video_url":"http://v.weishi.qq.com/legacy.mp4","images":[{"url":"https://xp.qpic.cn/legacy.jpg"}],
 "poster":{"nick":"旧作者","avatar":"https://xp.qpic.cn/a.jpg","createtime":0}}]}})";
// A feed whose video fields are gone, in either route's reply.
const std::string kW1NoSpecs = R"({"rsp_header":{},"rsp_body":{"isdeleted":0,"errmsg":"","feeds":[{
 "id":"81PB80exg1X6EG6Ay","feed_desc":"t","video_url":"http://v.weishi.qq.com/top.mp4"}]}})";
// No video_url at all, so W2 has nothing to play even though the feed exists.
const std::string kW2NoVideo = R"({"ret":0,"msg":"","data":{"errmsg":"","feeds":[{"id":"81PB80exg1X6EG6Ay",
 "feed_desc_withat":"t","images":[{"url":"https://xp.qpic.cn/legacy.jpg"}]}]}})";
// Together with kW1Gone, this makes both routes report a removed work.
const std::string kW2Gone = R"({"ret":0,"msg":"","data":{"errmsg":"视频不存在","feeds":[]}})";

// Every test shares one FakeSites for the suite. SetUp clears it and registers the short link and
// share page, and each test adds the API replies it needs before calling resolve. A fresh
// extractor is built for each test object.
class WeishiTest : public ::testing::Test {
 protected:
  // This runs once per suite and starts the local servers for all four hosts, so the tests share
  // one instance rather than starting their own.
  static void SetUpTestSuite() { hosts_ = new FakeSites({kShortHost, kPageHost, kApiHost, kLegacyHost}); }
  static void TearDownTestSuite() {
    delete hosts_;
    hosts_ = nullptr;
  }
  void SetUp() override {
    // Stops the test here if the fake could not start, rather than letting every request fail and
    // look like an upstream error.
    ASSERT_TRUE(hosts_->valid()) << "no local site hosts (openssl missing?)";
    // This clears the previous test's handlers and recorded requests (the failure loop below
    // relies on it to count one W2 request per case). It must run before the registrations that
    // follow.
    hosts_->reset();
    // The short link redirects to the long share URL carrying id=81PB80exg1X6EG6Ay. Tests that
    // start from the short link expect exactly that feed id.
    hosts_->on("GET", kShortHost, "/dpIibFVG",
               redirect(302, std::string("https://") + kPageHost + kPagePath +
                                 "?wxplay=1&id=81PB80exg1X6EG6Ay&spid=77&qua=v1&chid=0&pkg=3670"));
    // The page is an empty app shell, so the id can only come from the redirect URL, not from the
    // page body.
    hosts_->on("GET", kPageHost, kPagePath,
               reply(200, "<html><body><div id=app></div></body></html>", "text/html"));
  }

  // Each call builds a new SiteUpstream, so every resolution sends its requests to the fake's
  // hosts.
  Outcome resolve(const std::string& link) {
    sites_testing::SiteUpstream upstream(*hosts_);
    return extractor_->resolve(link, upstream);
  }
  // The feed id the trpc request asked for, or "" when none was made.
  std::string w1_feed_id() {
    // Only the last API request is read; tests that expect one request check the count separately.
    const auto seen = hosts_->seen_by(kApiHost);
    if (seen.empty()) return {};
    // The parse does not throw on bad JSON. A body that is not JSON, or that lacks
    // req_body.feedid, gives "?", which keeps it apart from "" when no request was made.
    const auto body = nlohmann::json::parse(seen.back().body, nullptr, false);
    return body.is_discarded() ? "?" : body["req_body"].value("feedid", "?");
  }

  static inline FakeSites* hosts_ = nullptr;
  // make_weishi is called for each test object, so extractor state never carries over between
  // tests.
  std::unique_ptr<service::Extractor> extractor_ = service::sites::make_weishi();
};

// kW1Feed lists four variants. The watermarked 1080p is dropped, and so is the 999 entry, which
// repeats the 720p height and quality. That leaves the 720p with its query intact, then the 540p,
// both rewritten from http to https. The top-level video_url is not used.
TEST_F(WeishiTest, ShortLinkGivesTheCleanVariantsBestFirstWithoutReferer) {
  hosts_->on("POST", kApiHost, kW1Path, reply(200, kW1Feed));
  const Outcome outcome = resolve("https://video.weishi.qq.com/dpIibFVG");
  ASSERT_TRUE(std::holds_alternative<Work>(outcome)) << std::get<service::Error>(outcome).detail;
  const Work& work = std::get<Work>(outcome);
  EXPECT_EQ(work.route, "W1");
  EXPECT_EQ(work.id, "81PB80exg1X6EG6Ay");
  EXPECT_EQ(work.title, "标题 #tag");
  EXPECT_EQ(work.author, "作者");
  EXPECT_EQ(work.cover.url, "https://xp.qpic.cn/oscar_pic/0/c/480");
  ASSERT_EQ(work.videos.size(), 2u);
  EXPECT_EQ(work.videos[0].url,
            "https://v.weishi.qq.com/gzc_720.f70.mp4?dis_k=a&dis_t=1&weishi_play_expire=9");
  EXPECT_EQ(work.videos[1].url, "https://v.weishi.qq.com/gzc_540.mp4");
  EXPECT_TRUE(work.images.empty());
  // The CDN refuses any Referer: the headers given for the relay must not carry one.
  for (const auto& video : work.videos) {
    // Headers must be present for the relay, yet none of them may be named Referer.
    ASSERT_FALSE(video.headers.empty());
    for (const auto& header : video.headers)
      EXPECT_NE(header.name, "Referer");
  }

  // This checks the one trpc request: a JSON POST with the page host as Origin and Referer, an
  // iPhone User-Agent, and a body asking for this feed with datalvl all and need264.
  const auto w1 = hosts_->seen_by(kApiHost);
  ASSERT_EQ(w1.size(), 1u);
  EXPECT_EQ(w1[0].method, "POST");
  EXPECT_EQ(w1[0].header("Content-Type"), "application/json");
  EXPECT_EQ(w1[0].header("Origin"), "https://isee.weishi.qq.com");
  EXPECT_EQ(w1[0].header("Referer"), "https://isee.weishi.qq.com/");
  EXPECT_NE(w1[0].header("User-Agent").find("iPhone"), std::string::npos);
  const auto body = nlohmann::json::parse(w1[0].body);
  EXPECT_EQ(body["req_body"]["feedid"], "81PB80exg1X6EG6Ay");
  EXPECT_EQ(body["req_body"]["datalvl"], "all");
  EXPECT_EQ(body["req_body"]["_weishi_mapExt"]["need264"], "1");
  // When W1 succeeds, the legacy host is never contacted.
  EXPECT_TRUE(hosts_->seen_by(kLegacyHost).empty());
}

struct LinkCase {
  const char* name;
  const char* link;
  const char* feed_id;  // "" : the link is refused as no Weishi work
};

// Reuses the fixture's hosts and resolve helper for each link form.
class WeishiLinks : public WeishiTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(WeishiLinks, FeedIdFromEveryForm) {
  hosts_->on("POST", kApiHost, kW1Path, reply(200, kW1Feed));
  const LinkCase& c = GetParam();
  const Outcome outcome = resolve(c.link);
  // An empty feed_id marks a link that must be refused. Refusal happens before any fetch, so no
  // host may have recorded a request.
  if (*c.feed_id == '\0') {
    ASSERT_TRUE(std::holds_alternative<service::Error>(outcome));
    EXPECT_EQ(std::get<service::Error>(outcome).kind, ErrorKind::unsupported_link);
    EXPECT_TRUE(hosts_->seen().empty());
    return;
  }
  ASSERT_TRUE(std::holds_alternative<Work>(outcome)) << std::get<service::Error>(outcome).detail;
  // The reply always carries id 81PB80exg1X6EG6Ay. Because work.id still has to equal each case's
  // id (77R1kkS8f1Kn6vM7M, for example), the id must come from the link, not from the reply.
  EXPECT_EQ(w1_feed_id(), c.feed_id);
  EXPECT_EQ(std::get<Work>(outcome).id, c.feed_id);
}

// Accepted forms are the short link, the long share URL, and the legacy feed and wsfeed paths with
// or without a query or trailing slash. Refused forms are a path without an id, a CDN address, a
// bare short host, the home page, and an id containing an encoded slash.
INSTANTIATE_TEST_SUITE_P(
    Forms, WeishiLinks,
    ::testing::Values(
        LinkCase{"short_link", "https://video.weishi.qq.com/dpIibFVG", "81PB80exg1X6EG6Ay"},
        LinkCase{
            "long_form",
            "https://isee.weishi.qq.com/ws/app-pages/share/index.html?wxplay=1&id=81PB80exg1X6EG6Ay&spid=1"
            "&qua=x&chid=1&pkg=3670&attach=cp_reserves3_1000370011",
            "81PB80exg1X6EG6Ay"},
        LinkCase{"legacy_with_query",
                 "https://h5.weishi.qq.com/weishi/feed/77R1kkS8f1Kn6vM7M/"
                 "wsfeed?wxplay=1&id=77R1kkS8f1Kn6vM7M&spid=8",
                 "77R1kkS8f1Kn6vM7M"},
        LinkCase{"legacy_path_only", "https://h5.weishi.qq.com/weishi/feed/77R1kkS8f1Kn6vM7M/wsfeed?wxplay=1",
                 "77R1kkS8f1Kn6vM7M"},
        LinkCase{"feed_page", "https://h5.weishi.qq.com/weishi/feed/77R1kkS8f1Kn6vM7M/", "77R1kkS8f1Kn6vM7M"},
        LinkCase{"feed_page_no_slash", "https://h5.weishi.qq.com/weishi/feed/77R1kkS8f1Kn6vM7M",
                 "77R1kkS8f1Kn6vM7M"},
        LinkCase{"wsfeed_page", "https://h5.weishi.qq.com/weishi/wsfeed/81PB80exg1X6EG6Ay/",
                 "81PB80exg1X6EG6Ay"},
        LinkCase{"wsfeed_page_with_query",
                 "https://h5.weishi.qq.com/weishi/wsfeed/81PB80exg1X6EG6Ay/?wxplay=1", "81PB80exg1X6EG6Ay"},
        LinkCase{"feed_without_id", "https://h5.weishi.qq.com/weishi/feed/", ""},
        LinkCase{"cdn_address", "https://v.weishi.qq.com/gzc_720.f70.mp4?dis_k=a", ""},
        LinkCase{"short_host_without_code", "https://video.weishi.qq.com/", ""},
        LinkCase{"home_page", "https://weishi.qq.com/", ""},
        LinkCase{"id_not_alphanumeric", "https://isee.weishi.qq.com/share/index.html?id=a%2Fb", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The short host answers 200 instead of redirecting. The id has to be read from the
// location.replace URL inside the script.
TEST_F(WeishiTest, ShortLinkIdReadFromTheBodyWhenNotRedirected) {
  hosts_->on("GET", kShortHost, "/inBody1",
             reply(200,
                   "<script>location.replace('https://isee.weishi.qq.com/ws/app-pages/share/index.html"
                   "?wxplay=1&id=BodyFeed42&spid=1')</script>",
                   "text/html"));
  hosts_->on("POST", kApiHost, kW1Path, reply(200, kW1Feed));
  ASSERT_TRUE(std::holds_alternative<Work>(resolve("https://video.weishi.qq.com/inBody1")));
  EXPECT_EQ(w1_feed_id(), "BodyFeed42");
}

// Four kinds of W1 failure are tested: a 500, HTML instead of JSON, only watermarked variants, and
// a 403 with an empty body. Each must end with the work built from W2's reply.
TEST_F(WeishiTest, LegacyRouteAnswersWhenTheTrpcOneFails) {
  struct Case {
    const char* name;
    int status;
    std::string body;
  };
  const Case cases[] = {{"server error", 500, "oops"},
                        {"not json", 200, "<html>maintenance</html>"},
                        {"only marked entries", 200, kW1OnlyMarked},
                        {"refused", 403, ""}};
  // There is no reset inside the loop, so requests to the legacy host accumulate across cases; the
  // query check therefore reads the latest one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hosts_->on("POST", kApiHost, kW1Path, reply(c.status, c.body));
    hosts_->on("GET", kLegacyHost, kW2Path, reply(200, kW2Feed));
    const Outcome outcome = resolve("https://video.weishi.qq.com/dpIibFVG");
    ASSERT_TRUE(std::holds_alternative<Work>(outcome)) << std::get<service::Error>(outcome).detail;
    const Work& work = std::get<Work>(outcome);
    EXPECT_EQ(work.route, "W2");
    EXPECT_EQ(work.id, "81PB80exg1X6EG6Ay");
    EXPECT_EQ(work.title, "旧标题");
    EXPECT_EQ(work.author, "旧作者");
    EXPECT_EQ(work.cover.url, "https://xp.qpic.cn/legacy.jpg");
    ASSERT_EQ(work.videos.size(), 1u);
    EXPECT_EQ(work.videos[0].url, "http://v.weishi.qq.com/legacy.mp4");
    const auto w2 = hosts_->seen_by(kLegacyHost);
    ASSERT_FALSE(w2.empty());
    // W2 is sent the feed id as the only query parameter.
    EXPECT_EQ(w2.back().query, "feedid=81PB80exg1X6EG6Ay");
  }
}

// Each case makes both routes fail and fixes which ErrorKind wins. A deleted or missing work beats
// the other route's failure, a 429 or 403 means risk_control, 5xx on both means unreachable, and
// well-formed replies that lack the expected fields mean upstream_changed.
TEST_F(WeishiTest, FailuresOfBothRoutesAreClassified) {
  struct Case {
    const char* name;
    int w1_status;
    std::string w1_body;
    int w2_status;  // 0: no handler, the fake answers 404
    std::string w2_body;
    ErrorKind expected;
  };
  const Case cases[] = {
      {"deleted", 200, kW1Gone, 200, kW2Gone, ErrorKind::work_unavailable},
      {"deleted by W1, W2 down", 200, kW1Gone, 0, "", ErrorKind::work_unavailable},
      {"api 404", 404, "", 404, "", ErrorKind::work_unavailable},
      {"rate limited", 429, "", 403, "", ErrorKind::risk_control},
      {"both down", 502, "", 503, "", ErrorKind::upstream_unreachable},
      {"shape changed", 200, R"({"rsp_body":{}})", 200, R"({"ret":0,"data":{}})",
       ErrorKind::upstream_changed},
      {"legacy error code", 200, kW1OnlyMarked, 200, R"({"ret":-1,"msg":"bad"})",
       ErrorKind::upstream_changed},
      {"fields missing", 200, kW1NoSpecs, 200, kW2NoVideo, ErrorKind::upstream_changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This reset also drops SetUp's short-link handlers. That is why the link below is in long
    // form, which needs no short host.
    hosts_->reset();
    hosts_->on("POST", kApiHost, kW1Path, reply(c.w1_status, c.w1_body));
    // With no handler registered, the fake answers W2 with 404.
    if (c.w2_status) hosts_->on("GET", kLegacyHost, kW2Path, reply(c.w2_status, c.w2_body));
    const Outcome outcome =
        resolve("https://isee.weishi.qq.com/ws/app-pages/share/index.html?id=81PB80exg1X6EG6Ay");
    ASSERT_TRUE(std::holds_alternative<service::Error>(outcome));
    EXPECT_EQ(std::get<service::Error>(outcome).kind, c.expected) << std::get<service::Error>(outcome).detail;
    EXPECT_EQ(hosts_->seen_by(kLegacyHost).size(), 1u);  // the fallback was tried every time
  }
}

// A 404 on the short link means the work is gone, and the API is never asked.
TEST_F(WeishiTest, DeadShortLinkIsUnavailableAndUnreachableSiteSaysSo) {
  hosts_->on("GET", kShortHost, "/gone", reply(404, "", "text/html"));
  Outcome outcome = resolve("https://video.weishi.qq.com/gone");
  ASSERT_TRUE(std::holds_alternative<service::Error>(outcome));
  EXPECT_EQ(std::get<service::Error>(outcome).kind, ErrorKind::work_unavailable);
  EXPECT_TRUE(hosts_->seen_by(kApiHost).empty());

  // A short link that redirects nowhere with an id is a changed site, not a missing work.
  hosts_->on("GET", kShortHost, "/home", redirect(302, "https://isee.weishi.qq.com/"));
  // The redirect lands on a page that serves fine, but there is no id in its URL to extract.
  hosts_->on("GET", kPageHost, "/", reply(200, "<html></html>", "text/html"));
  outcome = resolve("https://video.weishi.qq.com/home");
  ASSERT_TRUE(std::holds_alternative<service::Error>(outcome));
  EXPECT_EQ(std::get<service::Error>(outcome).kind, ErrorKind::upstream_changed);
}

}  // namespace
