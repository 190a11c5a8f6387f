// Toutiao and Xigua against their hosts served locally with the sheet's trimmed pages.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/encode.h"
#include "service/sites/common.h"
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

constexpr const char* kMobile = "m.toutiao.com";
constexpr const char* kDesktop = "www.toutiao.com";
constexpr const char* kTtwid = "ttwid.bytedance.com";
constexpr const char* kXiguaShort = "v.ixigua.com";
constexpr const char* kXigua = "www.ixigua.com";
constexpr const char* kXiguaMobile = "m.ixigua.com";
constexpr const char* kPlay = "aweme.snssdk.com";
constexpr const char* kOld = "m.365yg.com";
constexpr const char* kXiguaBare = "ixigua.com";
constexpr const char* kArticleImg = "m.toutiaoimg.cn";
// SetUp answers this path with a default guest cookie; some failure cases replace it.
constexpr const char* kTtwidPath = "/ttwid/union/register/";

// kDouyinId is also expected as the id on the desktop /video/<id>/ page, so T1 tries Douyin-origin
// ids too.
constexpr const char* kVideoId = "7500000000000000001";
constexpr const char* kDouyinId = "7144194760184594977";
constexpr const char* kThreadId = "1800000000000000001";

// video_list runs from lowest to highest, while T1 is expected to return 720p before 360p.
const std::string kInitialVideo =
    R"({"data":{"initialVideo":{"title":"标题","poster":"https://p3-sign.toutiaoimg.com/p.jpg",
 "userInfo":{"name":"作者","userId":"MS4wLjAB"},"publishTime":1747483344,"playCount":1,
 "videoPlayInfo":{"video_duration":9.753,"video_list":[
  {"main_url":"https://v3-default.ixigua.com/360.mp4","video_meta":{"definition":"360p","vwidth":640,"vheight":360}},
  {"main_url":"https://v3-default.ixigua.com/720.mp4","video_meta":{"definition":"720p","vwidth":1280,"vheight":720,
   "codec_type":"h264","vtype":"mp4","size":1}}]}}}})";
// The first largeImageList entry is also expected to become the cover.
const std::string kThread = R"({"data":{"articleInfo":{"thread":{"threadBase":{"title":"微头条",
 "user":{"info":{"name":"头条作者"}},
 "largeImageList":[{"url":"https://p3.toutiaoimg.com/1.jpg"},{"url":"https://p3.toutiaoimg.com/2.jpg"}]}}}}})";
// A page whose only content is this crawler-check script; tests expect risk_control when it is
// served.
const std::string kBotPage =
    "<html><head><script "
    "src=\"https://lf3-cdn-tos.bytescm.com/obj/rc-web-sdk/byted_acrawler.js\"></script></head>"
    "<body></body></html>";

// Wraps JSON in the RENDER_DATA script tag, optionally percent-encoded, since the extractor is
// tested with both plain and encoded data.
std::string render_page(const std::string& json, bool encoded) {
  return "<!DOCTYPE html><html><head><script id=\"RENDER_DATA\" type=\"application/json\">" +
         (encoded ? service::sites::percent_encode(json) : json) +
         "</script></head><body><div id=root></div></body></html>";
}

std::string router_page(const std::string& page_value) {
  return "<html><head><script nonce=\"n\">window._ROUTER_DATA = {\"loaderData\":{\"video_(id)/page\":" +
         page_value + "}};</script></head><body></body></html>";
}

// The url_list holds a playwm address, yet the tests expect a request to /aweme/v1/play/ with the
// same query. The expected cover is the second url_list entry, not the first.
const std::string kDouyinItem =
    R"({"videoInfoRes":{"item_list":[{"aweme_id":"7144194760184594977","aweme_type":0,
 "desc":"西瓜视频 #话题","author":{"nickname":"抖音作者"},
 "video":{"play_addr":{"uri":"v0200fg","url_list":["https://aweme.snssdk.com/aweme/v1/playwm/?video_id=v0200fg&ratio=720p&line=0"]},
          "cover":{"url_list":["https://p26-sign.douyinpic.com/c~300x400.webp?x=1","https://p26-sign.douyinpic.com/c.jpeg"]}}}],
 "filter_list":[]}})";
// An empty item_list together with a filter_list entry is expected to classify as
// work_unavailable.
const std::string kDouyinFiltered =
    R"({"videoInfoRes":{"item_list":[],"filter_list":[{"aweme_id":"1","filter_reason":"deleted","detail_msg":"作品已删除"}]}})";

class ToutiaoTest : public ::testing::Test {
 protected:
  // One FakeSites for all ten hosts is shared by the whole suite and freed in TearDownTestSuite.
  static void SetUpTestSuite() {
    hosts_ = new FakeSites(
        {kMobile, kDesktop, kTtwid, kXiguaShort, kXigua, kXiguaMobile, kPlay, kOld, kXiguaBare, kArticleImg});
  }
  static void TearDownTestSuite() {
    delete hosts_;
    hosts_ = nullptr;
  }
  // Runs before every test, including each parameter of ToutiaoLinks.
  void SetUp() override {
    ASSERT_TRUE(hosts_->valid()) << "no local site hosts (openssl missing?)";
    hosts_->reset();
    // The default guest cookie reply sets only a Set-Cookie header and a zero status_code. Tests
    // expect just the name=value part, "ttwid=1.guest-42", on the next request.
    hosts_->on("POST", kTtwid, kTtwidPath, [](const httplib::Request&, httplib::Response& response) {
      response.set_header("Set-Cookie",
                          "ttwid=1.guest-42; Path=/; Domain=toutiao.com; Max-Age=31536000; HttpOnly");
      response.set_content(R"({"status_code":0})", "application/json");
    });
  }
  // A fresh SiteUpstream per call routes the extractor's requests to the shared hosts.
  Outcome resolve(const std::string& link) {
    sites_testing::SiteUpstream upstream(*hosts_);
    return extractor_->resolve(link, upstream);
  }
  // The desktop video page path always ends in a slash, matching what T1 requests.
  void serve_video_page(const std::string& id, sites_testing::Handler handler) {
    hosts_->on("GET", kDesktop, "/video/" + id + "/", std::move(handler));
  }
  // The share path carries no trailing slash; its query is checked in
  // XiguaFallsBackToTheDouyinSharePage.
  void serve_douyin_share(const std::string& id, sites_testing::Handler handler) {
    hosts_->on("GET", kXiguaMobile, "/douyin/share/video/" + id, std::move(handler));
  }

  static inline FakeSites* hosts_ = nullptr;
  // Built without options, so no Xigua user cookie is set and T5 is never tried.
  std::unique_ptr<service::Extractor> extractor_ = service::sites::make_toutiao();
};

TEST_F(ToutiaoTest, ShortLinkVideoThroughGuestCookieAndRenderData) {
  hosts_->on("GET", kMobile, "/is/dtj1pND/",
             redirect(302, std::string("https://m.toutiao.com/video/") + kVideoId + "/?app=news_article"));
  serve_video_page(kVideoId, reply(200, render_page(kInitialVideo, true), "text/html"));
  const Outcome outcome = resolve("https://m.toutiao.com/is/dtj1pND/");
  ASSERT_TRUE(std::holds_alternative<Work>(outcome)) << std::get<Error>(outcome).detail;
  const Work& work = std::get<Work>(outcome);
  EXPECT_EQ(work.route, "T1");
  EXPECT_EQ(work.title, "标题");
  EXPECT_EQ(work.author, "作者");
  EXPECT_EQ(work.cover.url, "https://p3-sign.toutiaoimg.com/p.jpg");
  // Both list entries come back, highest first (720p, then 360p).
  ASSERT_EQ(work.videos.size(), 2u);
  EXPECT_EQ(work.videos[0].url, "https://v3-default.ixigua.com/720.mp4");
  EXPECT_EQ(work.videos[1].url, "https://v3-default.ixigua.com/360.mp4");
  EXPECT_TRUE(work.images.empty());

  const auto seen = hosts_->seen();
  ASSERT_EQ(seen.size(), 3u);  // short link, guest cookie, desktop page: the mobile page is not fetched
  EXPECT_EQ(seen[0].host, kMobile);
  EXPECT_EQ(seen[1].host, kTtwid);
  // The guest cookie request is a JSON body whose aid field is checked here.
  EXPECT_EQ(nlohmann::json::parse(seen[1].body)["aid"], 24);
  EXPECT_EQ(seen[2].host, kDesktop);
  // The guest cookie obtained in the previous request is forwarded to the desktop page.
  EXPECT_EQ(seen[2].header("Cookie"), "ttwid=1.guest-42");
  // The desktop page is fetched with a Windows desktop User-Agent.
  EXPECT_NE(seen[2].header("User-Agent").find("Windows NT"), std::string::npos);
}

// T2 must find the thread whether RENDER_DATA wraps it in data or holds it at the root, and
// whether it is plain or percent-encoded.
TEST_F(ToutiaoTest, ThreadPicturesFromThePostPage) {
  struct Case {
    const char* name;
    std::string data;
    bool encoded;
  };
  // {"data": is 8 characters and the closing brace is 1, so substr(8, size - 9) leaves exactly the
  // inner object.
  const std::string at_root = kThread.substr(8, kThread.size() - 9);  // without {"data": ... }
  const Case cases[] = {{"under data, plain", kThread, false}, {"at the root, encoded", at_root, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hosts_->reset();
    // A short link on the mobile host leads to the thread page, which is then read on that same
    // host.
    hosts_->on("GET", kMobile, "/is/thread01/",
               redirect(302, std::string("https://m.toutiao.com/w/") + kThreadId + "/"));
    hosts_->on("GET", kMobile, std::string("/w/") + kThreadId + "/",
               reply(200, render_page(c.data, c.encoded), "text/html"));
    const Outcome outcome = resolve("https://m.toutiao.com/is/thread01/");
    ASSERT_TRUE(std::holds_alternative<Work>(outcome)) << std::get<Error>(outcome).detail;
    const Work& work = std::get<Work>(outcome);
    EXPECT_EQ(work.route, "T2");
    EXPECT_EQ(work.title, "微头条");
    EXPECT_EQ(work.author, "头条作者");
    EXPECT_TRUE(work.videos.empty());
    ASSERT_EQ(work.images.size(), 2u);
    EXPECT_EQ(work.images[0].url, "https://p3.toutiaoimg.com/1.jpg");
    EXPECT_EQ(work.images[1].url, "https://p3.toutiaoimg.com/2.jpg");
    // With no video, the first picture doubles as the cover.
    EXPECT_EQ(work.cover.url, work.images[0].url);
  }
}

struct LinkCase {
  const char* name;
  const char* link;
  const char* page;     // host + path of the work's page the route reads; "" : refused without a request
  const char* id = "";  // the work's id the outcome carries
};

class ToutiaoLinks : public ToutiaoTest, public ::testing::WithParamInterface<LinkCase> {};

// Every handler is registered for each case, so one body covers all link forms.
TEST_P(ToutiaoLinks, EveryFormReachesItsPage) {
  const std::string video_page = render_page(kInitialVideo, true);
  serve_video_page(kVideoId, reply(200, video_page, "text/html"));
  serve_video_page(kDouyinId, reply(200, video_page, "text/html"));
  hosts_->on("GET", kXiguaShort, "/iRkdYx3/",
             redirect(302, std::string("https://www.ixigua.com/") + kVideoId + "/?logTag=x"));
  hosts_->on("GET", kXiguaShort, "/toDouyin/",
             redirect(302, std::string("https://m.ixigua.com/douyin/share/video/") + kDouyinId));
  // The /is/ short form exists on both the bare and the www Xigua host.
  for (const char* host : {kXiguaBare, kXigua})
    hosts_->on("GET", host, "/is/xgIsLk1/",
               redirect(302, std::string("https://www.ixigua.com/video/") + kVideoId + "/"));
  hosts_->on("GET", kMobile, "/is/thread01/",
             redirect(302, std::string("https://m.toutiao.com/w/") + kThreadId + "/"));
  // Short links to a user profile or to an address with no host must both end as unsupported_link.
  hosts_->on("GET", kMobile, "/is/profile1/",
             redirect(302, "https://www.toutiao.com/c/user/token/MS4wLjAB/"));
  // An address nothing can be read from: "https://@", no host, so no path either.
  hosts_->on("GET", kMobile, "/is/nowhere1/", redirect(302, "//@"));
  for (const char* host : {kMobile, kDesktop})
    hosts_->on("GET", host, std::string("/w/") + kThreadId + "/",
               reply(200, render_page(kThread, false), "text/html"));

  const LinkCase& c = GetParam();
  const Outcome outcome = resolve(c.link);
  // A refused link may only have touched the short-link hosts while following redirects; no work
  // page may be fetched.
  if (*c.page == '\0') {
    ASSERT_TRUE(std::holds_alternative<Error>(outcome));
    EXPECT_EQ(std::get<Error>(outcome).kind, ErrorKind::unsupported_link) << std::get<Error>(outcome).detail;
    for (const auto& seen : hosts_->seen())
      EXPECT_TRUE(seen.host == kXiguaShort || seen.host == kMobile) << seen.host;
    return;
  }
  ASSERT_TRUE(std::holds_alternative<Work>(outcome)) << std::get<Error>(outcome).detail;
  // The outcome carries the id taken from the link or from its redirect.
  EXPECT_EQ(std::get<Work>(outcome).id, c.id);
  const auto seen = hosts_->seen();
  ASSERT_FALSE(seen.empty());
  // Compares the last request, so the listed page must be the final fetch of the resolve.
  EXPECT_EQ(seen.back().host + seen.back().path, c.page);
}

// Every numeric video form, on any host and with a, i, group, video or bare-number paths, ends at
// the desktop /video/<id>/ page. Thread links stay on the host they name; home, user and code-less
// short links are refused.
INSTANTIATE_TEST_SUITE_P(
    Forms, ToutiaoLinks,
    ::testing::Values(
        LinkCase{"desktop_video", "https://www.toutiao.com/video/7500000000000000001/",
                 "www.toutiao.com/video/7500000000000000001/", "7500000000000000001"},
        LinkCase{"desktop_video_query", "https://www.toutiao.com/video/7500000000000000001?wid=1",
                 "www.toutiao.com/video/7500000000000000001/", "7500000000000000001"},
        LinkCase{"mobile_video", "https://m.toutiao.com/video/7500000000000000001/",
                 "www.toutiao.com/video/7500000000000000001/", "7500000000000000001"},
        LinkCase{"old_article", "https://www.toutiao.com/a7500000000000000001/",
                 "www.toutiao.com/video/7500000000000000001/", "7500000000000000001"},
        LinkCase{"old_group", "https://www.toutiao.com/group/7500000000000000001/",
                 "www.toutiao.com/video/7500000000000000001/", "7500000000000000001"},
        LinkCase{"legacy_365yg", "https://m.365yg.com/i7500000000000000001/info/",
                 "www.toutiao.com/video/7500000000000000001/", "7500000000000000001"},
        LinkCase{"xigua_short", "https://v.ixigua.com/iRkdYx3/", "www.toutiao.com/video/7500000000000000001/",
                 "7500000000000000001"},
        LinkCase{"xigua_page", "https://www.ixigua.com/7500000000000000001",
                 "www.toutiao.com/video/7500000000000000001/", "7500000000000000001"},
        LinkCase{"xigua_video_path", "https://www.ixigua.com/video/7500000000000000001/",
                 "www.toutiao.com/video/7500000000000000001/", "7500000000000000001"},
        LinkCase{"xigua_from_douyin", "https://m.ixigua.com/douyin/share/video/7144194760184594977",
                 "www.toutiao.com/video/7144194760184594977/", "7144194760184594977"},
        LinkCase{"xigua_short_to_douyin", "https://v.ixigua.com/toDouyin/",
                 "www.toutiao.com/video/7144194760184594977/", "7144194760184594977"},
        LinkCase{"thread_short", "https://m.toutiao.com/is/thread01/", "m.toutiao.com/w/1800000000000000001/",
                 "1800000000000000001"},
        LinkCase{"thread_page", "https://www.toutiao.com/w/1800000000000000001/",
                 "www.toutiao.com/w/1800000000000000001/", "1800000000000000001"},
        LinkCase{"toutiaoimg_article", "https://m.toutiaoimg.cn/a7500000000000000001/",
                 "www.toutiao.com/video/7500000000000000001/", "7500000000000000001"},
        LinkCase{"old_item", "https://www.toutiao.com/i7500000000000000001/",
                 "www.toutiao.com/video/7500000000000000001/", "7500000000000000001"},
        LinkCase{"xigua_item", "https://www.ixigua.com/i7500000000000000001",
                 "www.toutiao.com/video/7500000000000000001/", "7500000000000000001"},
        LinkCase{"xigua_article_mid", "https://www.ixigua.com/a7500000000000000001#mid=1234567890",
                 "www.toutiao.com/video/7500000000000000001/", "7500000000000000001"},
        LinkCase{"xigua_article", "https://www.ixigua.com/a7500000000000000001",
                 "www.toutiao.com/video/7500000000000000001/", "7500000000000000001"},
        LinkCase{"xigua_is_short", "https://ixigua.com/is/xgIsLk1/",
                 "www.toutiao.com/video/7500000000000000001/", "7500000000000000001"},
        LinkCase{"xigua_www_is_short", "https://www.ixigua.com/is/xgIsLk1/",
                 "www.toutiao.com/video/7500000000000000001/", "7500000000000000001"},
        LinkCase{"xigua_mobile_video", "https://m.ixigua.com/video/7500000000000000001",
                 "www.toutiao.com/video/7500000000000000001/", "7500000000000000001"},
        LinkCase{"home", "https://www.toutiao.com/", ""},
        LinkCase{"user_page", "https://www.toutiao.com/c/user/token/MS4wLjAB/", ""},
        LinkCase{"short_to_profile", "https://m.toutiao.com/is/profile1/", ""},
        LinkCase{"short_to_no_address", "https://m.toutiao.com/is/nowhere1/", ""},
        LinkCase{"xigua_home", "https://www.ixigua.com/home/123/", ""},
        LinkCase{"xigua_short_no_code", "https://v.ixigua.com/", ""},
        LinkCase{"xigua_is_no_code", "https://ixigua.com/is/", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The desktop page answers with the crawler check, so the Xigua link falls back to T4.
TEST_F(ToutiaoTest, XiguaFallsBackToTheDouyinSharePage) {
  serve_video_page(kDouyinId, reply(200, kBotPage, "text/html"));
  serve_douyin_share(kDouyinId, reply(200, router_page(kDouyinItem), "text/html"));
  // The play address redirects, and the work is expected to carry the redirect target instead of
  // the play address.
  hosts_->on("GET", kPlay, "/aweme/v1/play/",
             redirect(302, "https://v3-x.douyinvod.com/video/tos/cn/a/?mime_type=video_mp4&sig=1"));
  const Outcome outcome = resolve("https://m.ixigua.com/douyin/share/video/7144194760184594977");
  ASSERT_TRUE(std::holds_alternative<Work>(outcome)) << std::get<Error>(outcome).detail;
  const Work& work = std::get<Work>(outcome);
  EXPECT_EQ(work.route, "T4");
  EXPECT_EQ(work.title, "西瓜视频 #话题");
  EXPECT_EQ(work.author, "抖音作者");
  EXPECT_EQ(work.cover.url, "https://p26-sign.douyinpic.com/c.jpeg");
  ASSERT_EQ(work.videos.size(), 1u);
  EXPECT_EQ(work.videos[0].url, "https://v3-x.douyinvod.com/video/tos/cn/a/?mime_type=video_mp4&sig=1");
  // Exactly one header, a Referer, is attached to the video for downloading it.
  ASSERT_EQ(work.videos[0].headers.size(), 1u);
  EXPECT_EQ(work.videos[0].headers[0].name, "Referer");
  EXPECT_EQ(work.videos[0].headers[0].value, "https://www.douyin.com/");

  const auto share = hosts_->seen_by(kXiguaMobile);
  ASSERT_EQ(share.size(), 1u);
  // The share page is requested with this fixed query.
  EXPECT_EQ(
      share[0].query,
      "aweme_type=107&schema_type=1&utm_source=copy&utm_campaign=client_share&utm_medium=android&app=aweme");
  const auto play = hosts_->seen_by(kPlay);
  ASSERT_EQ(play.size(), 1u);
  // The play request keeps the query of the playwm address from the item.
  EXPECT_EQ(play[0].query, "video_id=v0200fg&ratio=720p&line=0");
}

// When play answers 200 without redirecting, the play address itself (playwm rewritten to play)
// becomes the video URL.
TEST_F(ToutiaoTest, PlayAddressKeptWhenItDoesNotRedirect) {
  // A 404 from T1 does not stop a Xigua link; T4 still answers.
  serve_video_page(kDouyinId, reply(404, "", "text/html"));
  serve_douyin_share(kDouyinId, reply(200, router_page(kDouyinItem), "text/html"));
  hosts_->on("GET", kPlay, "/aweme/v1/play/", reply(200, "", "video/mp4"));
  const Outcome outcome = resolve("https://www.ixigua.com/7144194760184594977");
  ASSERT_TRUE(std::holds_alternative<Work>(outcome)) << std::get<Error>(outcome).detail;
  EXPECT_EQ(std::get<Work>(outcome).videos.at(0).url,
            "https://aweme.snssdk.com/aweme/v1/play/?video_id=v0200fg&ratio=720p&line=0");
}

// T1 failures on a desktop video link, with the error kind expected for each.
TEST_F(ToutiaoTest, VideoFailuresAreClassified) {
  struct Case {
    const char* name;
    int ttwid_status;  // 0: the default guest cookie handler
    int page_status;
    std::string page;
    ErrorKind expected;
  };
  // initialVideo is null, so no video data exists even though the JSON parses.
  const std::string no_video = render_page(R"({"data":{"initialVideo":null}})", true);
  const std::string no_list =
      render_page(R"({"data":{"initialVideo":{"title":"t","videoPlayInfo":{"video_list":[]}}}})", true);
  // A 404 page means the work is gone, 503 means unreachable, and missing or broken data means
  // changed. The guest cookie step fails on 429 as risk_control, and on a 200 without Set-Cookie
  // as upstream_changed.
  const Case cases[] = {
      {"deleted", 0, 404, "", ErrorKind::work_unavailable},
      {"bot check", 0, 200, kBotPage, ErrorKind::risk_control},
      {"no RENDER_DATA", 0, 200, "<html><body>改版了</body></html>", ErrorKind::upstream_changed},
      {"RENDER_DATA not JSON", 0, 200, render_page("%7Bbroken", false), ErrorKind::upstream_changed},
      {"no initialVideo", 0, 200, no_video, ErrorKind::upstream_changed},
      {"no main_url", 0, 200, no_list, ErrorKind::upstream_changed},
      {"page down", 0, 503, "", ErrorKind::upstream_unreachable},
      {"guest cookie refused", 429, 200, render_page(kInitialVideo, true), ErrorKind::risk_control},
      {"guest cookie missing", 200, 200, render_page(kInitialVideo, true), ErrorKind::upstream_changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The loop never resets, so a replaced cookie handler stays for later cases; the cases that
    // replace it therefore come last.
    if (c.ttwid_status) hosts_->on("POST", kTtwid, kTtwidPath, reply(c.ttwid_status, "{}"));
    serve_video_page(kVideoId, reply(c.page_status, c.page, "text/html"));
    const Outcome outcome = resolve(std::string("https://www.toutiao.com/video/") + kVideoId + "/");
    ASSERT_TRUE(std::holds_alternative<Error>(outcome));
    EXPECT_EQ(std::get<Error>(outcome).kind, c.expected) << std::get<Error>(outcome).detail;
  }
}

// Xigua errors weigh both T1 and T4: a Douyin filter means work_unavailable even behind a crawler
// check, and a crawler check outranks a changed share page. Only two changed routes give
// upstream_changed, and two 502s give upstream_unreachable.
TEST_F(ToutiaoTest, XiguaFailuresCombineBothRoutes) {
  struct Case {
    const char* name;
    int page_status;
    std::string page;
    int share_status;
    std::string share;
    ErrorKind expected;
  };
  const Case cases[] = {
      {"filtered on Douyin", 200, kBotPage, 200, router_page(kDouyinFiltered), ErrorKind::work_unavailable},
      {"bot check, Douyin changed", 200, kBotPage, 200, router_page(R"({"other":1})"),
       ErrorKind::risk_control},
      {"both changed", 200, "<html></html>", 200, "<html><script>window.x=1</script></html>",
       ErrorKind::upstream_changed},
      {"both down", 502, "", 502, "", ErrorKind::upstream_unreachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve_video_page(kDouyinId, reply(c.page_status, c.page, "text/html"));
    serve_douyin_share(kDouyinId, reply(c.share_status, c.share, "text/html"));
    const Outcome outcome = resolve(std::string("https://www.ixigua.com/") + kDouyinId);
    ASSERT_TRUE(std::holds_alternative<Error>(outcome));
    EXPECT_EQ(std::get<Error>(outcome).kind, c.expected) << std::get<Error>(outcome).detail;
  }
}

TEST_F(ToutiaoTest, ThreadFailuresAreClassified) {
  struct Case {
    const char* name;
    int status;
    std::string page;
    ErrorKind expected;
  };
  const Case cases[] = {
      {"deleted", 404, "", ErrorKind::work_unavailable},
      {"bot check", 200, kBotPage, ErrorKind::risk_control},
      {"no thread", 200, render_page(R"({"data":{}})", false), ErrorKind::upstream_changed},
      {"no pictures", 200,
       render_page(R"({"articleInfo":{"thread":{"threadBase":{"title":"t","largeImageList":[]}}}})", false),
       ErrorKind::upstream_changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hosts_->on("GET", kDesktop, std::string("/w/") + kThreadId + "/", reply(c.status, c.page, "text/html"));
    const Outcome outcome = resolve(std::string("https://www.toutiao.com/w/") + kThreadId + "/");
    ASSERT_TRUE(std::holds_alternative<Error>(outcome));
    EXPECT_EQ(std::get<Error>(outcome).kind, c.expected) << std::get<Error>(outcome).detail;
  }
}

// The Xigua page's own data, as a browser with fresh cookies gets it: base64 addresses and a bare
// `undefined` (also inside a string, where it must stay).
std::string ssr_page(bool with_normal_list) {
  // The normal list gives 720p before 1080p, each main_url base64-encoded; the test expects both
  // decoded and sorted highest first.
  const std::string normal = with_normal_list
                                 ? R"("normal":{"video_list":{
      "video_1":{"definition":"720p","main_url":")" +
                                       net::base64_encode("https://v9-xg-web.example/720/video.mp4") +
                                       R"(","vheight":720},
      "video_2":{"definition":"1080p","main_url":")" +
                                       net::base64_encode("https://v9-xg-web.example/1080/video.mp4") +
                                       R"(","vheight":1080}}},)"
                                 : std::string();
  // Without the normal list, T5 has only the dash lists, whose first video and first audio entries
  // become the video and the music.
  return R"(<html><body><script id="SSR_HYDRATED_DATA" nonce="argus-csp-token">window._SSR_HYDRATED_DATA={"anyVideo":{
 "gidInformation":{"packerData":{"video":{"title":"西瓜 undefined 标题","poster_url":"https://p3.example/poster.jpg",
 "user_info":{"name":"西瓜作者","user_id":"1"},"videoResource":{)" +
         normal + R"("dash":{"dynamic_video":{"dynamic_video_list":[{"main_url":")" +
         net::base64_encode("https://v9-xg-web.example/dash/video.mp4") +
         R"(","vheight":1080}],"dynamic_audio_list":[{"main_url":")" +
         net::base64_encode("https://v9-xg-web.example/dash/audio.mp4") +
         R"("}]}}}}}},"extra":undefined}}</script></body></html>)";
}

// Without a user cookie, a crawler check on T1 plus a share page holding only a commonContext
// message gives risk_control, and T5 is not tried.
TEST_F(ToutiaoTest, XiguaPageOnlyWithTheUserCookie) {
  serve_video_page(kVideoId, reply(200, kBotPage, "text/html"));
  // This share page carries a commonContext message and no item.
  serve_douyin_share(kVideoId,
                     reply(200, router_page(R"({"commonContext":{"msg":"视频不存在"}})"), "text/html"));
  hosts_->on("GET", kXigua, std::string("/") + kVideoId, reply(200, ssr_page(true), "text/html"));
  const std::string link = std::string("https://www.ixigua.com/") + kVideoId;
  {
    sites_testing::SiteUpstream upstream(*hosts_);
    const Outcome outcome = service::sites::make_toutiao()->resolve(link, upstream);
    ASSERT_TRUE(std::holds_alternative<Error>(outcome));
    EXPECT_EQ(std::get<Error>(outcome).kind, ErrorKind::risk_control) << std::get<Error>(outcome).detail;
    // Without a configured cookie, the Xigua page host is never contacted.
    EXPECT_TRUE(hosts_->seen_by(kXigua).empty());
  }
  const auto extractor =
      service::sites::make_toutiao({.xigua_cookie = "__ac_nonce=0a1b; __ac_signature=_02B4Z6; ttwid=1.user"});
  sites_testing::SiteUpstream upstream(*hosts_);
  const Outcome outcome = extractor->resolve(link, upstream);
  ASSERT_TRUE(std::holds_alternative<Work>(outcome)) << std::get<Error>(outcome).detail;
  const Work& work = std::get<Work>(outcome);
  EXPECT_EQ(work.route, "T5");
  EXPECT_EQ(work.title, "西瓜 undefined 标题");
  EXPECT_EQ(work.author, "西瓜作者");
  EXPECT_EQ(work.cover.url, "https://p3.example/poster.jpg");
  ASSERT_EQ(work.videos.size(), 2u);
  // Decoded from base64 and ordered 1080p before 720p.
  EXPECT_EQ(work.videos[0].url, "https://v9-xg-web.example/1080/video.mp4");
  EXPECT_EQ(work.videos[1].url, "https://v9-xg-web.example/720/video.mp4");
  const auto page = hosts_->seen_by(kXigua);
  ASSERT_EQ(page.size(), 1u);
  // The configured cookie, including __ac_signature, reaches the Xigua page request.
  EXPECT_NE(page[0].header("Cookie").find("__ac_signature=_02B4Z6"), std::string::npos);
}

TEST_F(ToutiaoTest, XiguaPageDashAndStaleCookie) {
  const auto extractor = service::sites::make_toutiao({.xigua_cookie = "__ac_signature=old"});
  const std::string link = std::string("https://www.ixigua.com/video/") + kVideoId + "/";
  // One upstream serves both resolves below, each against the reply registered just before it.
  sites_testing::SiteUpstream upstream(*hosts_);
  // T1 and T4 down (a 404 would say the work is gone): only T5 decides.
  serve_video_page(kVideoId, reply(503, "", "text/html"));
  // With both routes at 503, a T5 failure cannot be overruled by a "gone" verdict.
  serve_douyin_share(kVideoId, reply(503, "", "text/html"));

  // DASH alone: the picture stream as the video, its sound as the music.
  hosts_->on("GET", kXigua, std::string("/") + kVideoId, reply(200, ssr_page(false), "text/html"));
  Outcome outcome = extractor->resolve(link, upstream);
  ASSERT_TRUE(std::holds_alternative<Work>(outcome)) << std::get<Error>(outcome).detail;
  EXPECT_EQ(std::get<Work>(outcome).route, "T5");
  ASSERT_EQ(std::get<Work>(outcome).videos.size(), 1u);
  EXPECT_EQ(std::get<Work>(outcome).videos[0].url, "https://v9-xg-web.example/dash/video.mp4");
  // With dash only, the audio stream is returned as music alongside the single video.
  EXPECT_EQ(std::get<Work>(outcome).music.url, "https://v9-xg-web.example/dash/audio.mp4");

  // A page without its data is what a stale cookie gets.
  hosts_->on("GET", kXigua, std::string("/") + kVideoId,
             reply(200, "<html><div id=app></div></html>", "text/html"));
  // Registered again with a page lacking SSR data, which is how a stale cookie is treated.
  outcome = extractor->resolve(link, upstream);
  ASSERT_TRUE(std::holds_alternative<Error>(outcome));
  // A page without its data counts as risk_control, and the detail names T5.
  EXPECT_EQ(std::get<Error>(outcome).kind, ErrorKind::risk_control);
  EXPECT_NE(std::get<Error>(outcome).detail.find("T5"), std::string::npos);
}

}  // namespace
