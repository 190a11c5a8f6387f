// Momo and Xiaoying, the two sites with one legacy route each, against their hosts served locally.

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
using sites_testing::reply;

// Tests the extractors from make_momo and make_xiaoying against one FakeSites instance shared by
// the whole suite, serving only the two API hosts named below. The make_momo route posts a form
// built from the share link and reads a JSON list reply. The make_xiaoying route makes a JSONP
// call for the video address and then an info call, and keeps the video if the info call fails.
// SetUp resets the shared hosts, so each test registers its handlers with on() before resolving
// and then reads the exact bodies, queries and headers through seen() and seen_by().
constexpr const char* kMomoHost = "m.immomo.com";
constexpr const char* kMomoPath = "/inc/microvideo/share/profiles";
constexpr const char* kXiaoyingApi = "w.api.xiaoying.co";
constexpr const char* kVideoUrlPath = "/webapi2/rest/video/videourl";
constexpr const char* kInfoPath = "/webapi2/rest/video/publishinfo.get";

// Only content, video.video_url, video.cover.l and user.name are checked in the Work below; the
// other fields are carried but unused by the assertions.
const std::string kMomoReply = R"({"ec":200,"data":{"list":[{"content":"标题",
 "video":{"video_url":"https://video.momocdn.example/feedvideo/a.mp4","cover":{"l":"https://img.momocdn.example/l.jpg"},
          "city":"北京","like_cnt":0,"decorator_texts":"装饰"},
 "user":{"name":"作者","img":"https://img.momocdn.example/u.jpg","momoid":"123","sex":"F","age":20}}]}})";

class TwoSitesTest : public ::testing::Test {
 protected:
  // Created once before the first test and deleted after the last; every test shares it, which is
  // why SetUp resets it.
  static void SetUpTestSuite() { hosts_ = new FakeSites({kMomoHost, kXiaoyingApi}); }
  static void TearDownTestSuite() {
    delete hosts_;
    hosts_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(hosts_->valid()) << "no local site hosts (openssl missing?)";
    // reset() clears earlier handlers and requests, so a test that needs a handler registers it
    // after this.
    hosts_->reset();
  }
  // A fresh SiteUpstream for each call, bound to the shared hosts.
  Outcome resolve(const service::Extractor& extractor, const std::string& link) {
    sites_testing::SiteUpstream upstream(*hosts_);
    return extractor.resolve(link, upstream);
  }

  static inline FakeSites* hosts_ = nullptr;
  std::unique_ptr<service::Extractor> momo_ = service::sites::make_momo();
  std::unique_ptr<service::Extractor> xiaoying_ = service::sites::make_xiaoying();
};

TEST_F(TwoSitesTest, MomoMomentGivesItsVideoAndPostsTheForm) {
  hosts_->on("POST", kMomoHost, kMomoPath, reply(200, kMomoReply));
  const Outcome outcome =
      resolve(*momo_,
              "https://m.immomo.com/s/moment/new-share-v2/ax10274960933.html?time=1600000000"
              "&name=%E4%BD%9C%E8%80%85&avatar=A1B2&isdaren=1&isuploader=0&from=qqfriend");
  ASSERT_TRUE(std::holds_alternative<Work>(outcome)) << std::get<Error>(outcome).detail;
  const Work& work = std::get<Work>(outcome);
  EXPECT_EQ(work.route, "O1");
  EXPECT_EQ(work.title, "标题");
  EXPECT_EQ(work.author, "作者");
  EXPECT_EQ(work.cover.url, "https://img.momocdn.example/l.jpg");
  ASSERT_EQ(work.videos.size(), 1u);
  EXPECT_EQ(work.videos[0].url, "https://video.momocdn.example/feedvideo/a.mp4");

  const auto seen = hosts_->seen_by(kMomoHost);
  ASSERT_EQ(seen.size(), 1u);
  // The posted form keeps only the feed id from the path plus the name and avatar query values,
  // name still percent-encoded. time, isdaren, isuploader and from are dropped.
  EXPECT_EQ(seen[0].body, "feedids=ax10274960933&name=%E4%BD%9C%E8%80%85&avatar=A1B2");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].header("X-Requested-With"), "XMLHttpRequest");
  // Origin is the plain http host, even though the link was https.
  EXPECT_EQ(seen[0].header("Origin"), "http://m.immomo.com");
}

TEST_F(TwoSitesTest, MomoLinkForms) {
  struct Case {
    const char* link;
    const char* form;  // the body posted; "" : refused without a request
  };
  const Case cases[] = {
      {"https://m.immomo.com/s/moment/new-share-v2/at8984164801.html", "feedids=at8984164801"},
      {"http://m.immomo.com/s/moment/new-share-v2/ax10274960933.html?from=qqfriend", "feedids=ax10274960933"},
      {"https://web.immomo.com/moment?momentids=at8984164801&x=1", "feedids=at8984164801"},
      {"https://m.immomo.com/s/user/profile.html?momoid=1", ""},
      {"https://m.immomo.com/s/moment/new-share-v2/.html", ""},
  };
  hosts_->on("POST", kMomoHost, kMomoPath, reply(200, kMomoReply));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    // reset() drops the handler too, so it is registered again for each case.
    hosts_->reset();
    hosts_->on("POST", kMomoHost, kMomoPath, reply(200, kMomoReply));
    const Outcome outcome = resolve(*momo_, c.link);
    // An empty form marks a refused link: a profile page or a moment with an empty id must fail as
    // unsupported_link before any request.
    if (*c.form == '\0') {
      ASSERT_TRUE(std::holds_alternative<Error>(outcome));
      EXPECT_EQ(std::get<Error>(outcome).kind, ErrorKind::unsupported_link);
      EXPECT_TRUE(hosts_->seen().empty());
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Work>(outcome)) << std::get<Error>(outcome).detail;
    ASSERT_EQ(hosts_->seen().size(), 1u);
    EXPECT_EQ(hosts_->seen()[0].body, c.form);
  }
}

TEST_F(TwoSitesTest, MomoFailures) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    ErrorKind expected;
  };
  // An ec other than 200, or an empty list, means the moment is unavailable. A listed moment
  // without video_url, or a body that is not JSON, means the reply's shape changed.
  const Case cases[] = {
      {"refused code", 200, R"({"ec":403,"em":"no"})", ErrorKind::work_unavailable},
      {"empty list", 200, R"({"ec":200,"data":{"list":[]}})", ErrorKind::work_unavailable},
      {"no video address", 200, R"({"ec":200,"data":{"list":[{"content":"t","video":{}}]}})",
       ErrorKind::upstream_changed},
      {"not json", 200, "<html>", ErrorKind::upstream_changed},
      {"rate limited", 429, "", ErrorKind::risk_control},
      {"server down", 502, "", ErrorKind::upstream_unreachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With no reset between cases, each new handler answers its own case in place of the previous
    // one.
    hosts_->on("POST", kMomoHost, kMomoPath, reply(c.status, c.body));
    const Outcome outcome = resolve(*momo_, "https://m.immomo.com/s/moment/new-share-v2/at8984164801.html");
    ASSERT_TRUE(std::holds_alternative<Error>(outcome));
    EXPECT_EQ(std::get<Error>(outcome).kind, c.expected) << std::get<Error>(outcome).detail;
  }
}

TEST_F(TwoSitesTest, MomoTitleFromDecoratorWhenNoContent) {
  hosts_->on("POST", kMomoHost, kMomoPath,
             reply(200, R"({"ec":200,"data":{"list":[{"video":{"video_url":"https://v.example/a.mp4",
                            "decorator_texts":"装饰文字"}}]}})"));
  const Outcome outcome = resolve(*momo_, "https://m.immomo.com/s/moment/new-share-v2/at1.html");
  ASSERT_TRUE(std::holds_alternative<Work>(outcome));
  EXPECT_EQ(std::get<Work>(outcome).title, "装饰文字");
}

TEST_F(TwoSitesTest, XiaoyingJsonpGivesAddressTitleAndCover) {
  // The address call answers as JSONP wrapped in videocallbackvideosrc(...).
  hosts_->on("GET", kXiaoyingApi, kVideoUrlPath,
             reply(200, R"(videocallbackvideosrc({"url":"http://v.xiaoying.example/e3qd9.mp4"}))",
                   "application/javascript"));
  hosts_->on(
      "GET", kXiaoyingApi, kInfoPath,
      reply(
          200,
          R"(videocallbackinfo({"videoinfo":{"coverurl":"http://img.xiaoying.example/c.jpg","title":"小影标题"}});)",
          "application/javascript"));
  const Outcome outcome = resolve(*xiaoying_, "https://xiaoying.tv/v/e3qd9/2/?fromApp");
  ASSERT_TRUE(std::holds_alternative<Work>(outcome)) << std::get<Error>(outcome).detail;
  const Work& work = std::get<Work>(outcome);
  EXPECT_EQ(work.route, "X1");
  EXPECT_EQ(work.title, "小影标题");
  EXPECT_EQ(work.cover.url, "http://img.xiaoying.example/c.jpg");
  ASSERT_EQ(work.videos.size(), 1u);
  EXPECT_EQ(work.videos[0].url, "http://v.xiaoying.example/e3qd9.mp4");

  const auto seen = hosts_->seen_by(kXiaoyingApi);
  ASSERT_EQ(seen.size(), 2u);
  // The API is called over plain http, although the link was https.
  EXPECT_EQ(seen[0].scheme, "http");
  // puid e3qd9 and ver 2 come from the /v/e3qd9/2/ path, and ?fromApp is not passed on. Only the
  // address call sends format=MP4 and ver.
  EXPECT_EQ(seen[0].query, "callback=videocallbackvideosrc&appkey=30000000&format=MP4&puid=e3qd9&ver=2");
  EXPECT_EQ(seen[1].query, "callback=videocallbackinfo&appkey=30000000&puid=e3qd9");
}

TEST_F(TwoSitesTest, XiaoyingKeepsTheVideoWhenTheInfoCallFails) {
  hosts_->on("GET", kXiaoyingApi, kVideoUrlPath,
             reply(200, R"(videocallbackvideosrc({"url":"http://v.example/x.mp4"}))"));
  // A 500 on the info call leaves the work with its video and an empty title rather than an error.
  hosts_->on("GET", kXiaoyingApi, kInfoPath, reply(500, ""));
  const Outcome outcome = resolve(*xiaoying_, "http://xiaoying.tv/v/abc12/1/");
  ASSERT_TRUE(std::holds_alternative<Work>(outcome)) << std::get<Error>(outcome).detail;
  EXPECT_EQ(std::get<Work>(outcome).videos.at(0).url, "http://v.example/x.mp4");
  EXPECT_TRUE(std::get<Work>(outcome).title.empty());
}

TEST_F(TwoSitesTest, XiaoyingFailuresAndLinkForms) {
  struct Case {
    const char* name;
    const char* link;
    int status;  // 0: the host has no handler (the fake answers 404)
    std::string body;
    ErrorKind expected;
  };
  // A body without the callback wrapper, a wrapper without url, or non-JSON inside it all give
  // upstream_changed. Status 404 gives work_unavailable and 503 gives upstream_unreachable. The
  // home and /u/ pages fail as unsupported_link even though a handler is set.
  const Case cases[] = {
      {"no wrapper", "https://xiaoying.tv/v/e3qd9/2/", 200, R"({"url":"http://v/x.mp4"})",
       ErrorKind::upstream_changed},
      {"no url", "https://xiaoying.tv/v/e3qd9/2/", 200, R"(cb({"code":"1001"}))",
       ErrorKind::upstream_changed},
      {"wrapped garbage", "https://xiaoying.tv/v/e3qd9/2/", 200, "cb(not json)", ErrorKind::upstream_changed},
      {"gone", "https://xiaoying.tv/v/e3qd9/2/", 404, "", ErrorKind::work_unavailable},
      {"api down", "https://xiaoying.tv/v/e3qd9/2/", 503, "", ErrorKind::upstream_unreachable},
      {"home page", "https://xiaoying.tv/", 200, "", ErrorKind::unsupported_link},
      {"user page", "https://xiaoying.tv/u/123", 200, "", ErrorKind::unsupported_link},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hosts_->reset();
    if (c.status) hosts_->on("GET", kXiaoyingApi, kVideoUrlPath, reply(c.status, c.body));
    const Outcome outcome = resolve(*xiaoying_, c.link);
    ASSERT_TRUE(std::holds_alternative<Error>(outcome));
    EXPECT_EQ(std::get<Error>(outcome).kind, c.expected) << std::get<Error>(outcome).detail;
  }
}

}  // namespace
