// Douyin against its hosts played on 127.0.0.1: short links, the three routes and their
// fallbacks, video and note items, the play address's redirect.

#include <gtest/gtest.h>

#include <chrono>

#include "service/sites/sites.h"
#include "tests/sites/fake_sites.h"

namespace {

using service::ErrorKind;
using service::Work;
using sites_testing::FakeSites;
using sites_testing::header_of;
using sites_testing::is_error;
using sites_testing::is_work;
using sites_testing::SiteUpstream;

// The work id every fake item carries; tests expect it back as Work.id and look for it in
// slidesinfo's query between %5B and %5D, the URL-encoded square brackets.
constexpr std::string_view id = "7291234567890123456";
// The play_addr uri of video_item, which is also the video_id in its playwm address; the first
// test expects the play request to carry this same video_id.
constexpr std::string_view uri = "v0200fg10000abc";
// Where SetUp makes the play path redirect; tests expect this as the video address, so the
// extractor reports where the play address leads and not the play address itself.
constexpr std::string_view cdn = "https://v3-x.douyinvod.com/abc/video/tos/cn/x/?mime_type=video_mp4&sig=1";
constexpr std::string_view slides_path = "/web/api/v2/aweme/slidesinfo/";
// The unwatermarked counterpart of the playwm path in video_item's url_list; the first test
// expects a request here and none to playwm.
constexpr std::string_view play_path = "/aweme/v1/play/";

// A plain video item: aweme_type 0, images null, and a cover list with a WebP first and a JPEG
// second, so the expected JPEG cover shows the format decides and not the position.
std::string video_item() {
  return R"({"aweme_id":")" + std::string(id) + R"(","aweme_type":0,"desc":"标题 #话题",
    "author":{"nickname":"作者","sec_uid":"MS4wLjAB"},
    "video":{"play_addr":{"uri":")" +
         std::string(uri) + R"(","url_list":["https://aweme.snssdk.com/aweme/v1/playwm/?video_id=)" +
         std::string(uri) + R"(&ratio=720p&line=0"]},
      "cover":{"url_list":["https://p26-sign.douyinpic.com/c~c5_300x400.webp?x=1","https://p26-sign.douyinpic.com/c.jpeg"]},
      "duration":15000},
    "images":null})";
}

// A note item: aweme_type 68 with empty video lists, the music address as play_addr.uri, and two
// images whose JPEG comes first in one and second in the other; the second image's own video does
// not count, since the test expects two images and no videos.
std::string note_item() {
  return R"({"aweme_id":")" + std::string(id) + R"(","aweme_type":68,"desc":"图文",
    "author":{"nickname":"作者"},
    "video":{"play_addr":{"uri":"https://sf.douyinvod.com/music.mp3","url_list":[]},"cover":{"url_list":[]}},
    "images":[{"url_list":["https://p3.douyinpic.com/1.jpeg","https://p3.douyinpic.com/1.webp"]},
              {"url_list":["https://p3.douyinpic.com/2.webp","https://p3.douyinpic.com/2.jpeg"],
               "video":{"play_addr":{"url_list":["https://v.douyinvod.com/live.mp4"]}}}]})";
}

// The web detail API's item: direct CDN addresses, several bit rates.
std::string direct_item() {
  // Heights are 720, 1080 and 540, and the 1080 entry has neither the highest FPS nor the only
  // address; the test expects its last address, b.douyinvod.com/1080b.mp4, so the frame size picks
  // the entry.
  return R"({"aweme_id":")" + std::string(id) + R"(","aweme_type":4,"desc":"直连",
    "video":{"play_addr":{"uri":"u","url_list":["https://v1.douyinvod.com/low.mp4"]},
      "cover":{"url_list":["https://p3.douyinpic.com/c.jpeg"]},
      "bit_rate":[
        {"FPS":30,"bit_rate":900,"play_addr":{"height":720,"width":1280,"data_size":5,"url_list":["https://a.douyinvod.com/720.mp4"]}},
        {"FPS":30,"bit_rate":1700,"play_addr":{"height":1080,"width":1920,"data_size":9,"url_list":["https://a.douyinvod.com/1080a.mp4","https://b.douyinvod.com/1080b.mp4"]}},
        {"FPS":60,"bit_rate":800,"play_addr":{"height":540,"width":960,"data_size":3,"url_list":["https://a.douyinvod.com/540.mp4"]}}]}})";
}

// aweme/detail as it answered in 2026: each play_addr lists two CDN addresses and a www.douyin.com
// play address; download_addr is the watermarked download.
std::string play_addr_2026(const std::string& gear, int data_size) {
  return R"({"uri":"v0d00fg10000x","data_size":)" + std::to_string(data_size) +
         R"(,"height":1024,"width":576,"url_list":["https://v26-web.douyinvod.com/)" + gear +
         R"(.mp4","https://v3-weba.douyinvod.com/)" + gear +
         R"(.mp4","https://www.douyin.com/aweme/v1/play/?video_id=v0d00fg10000x&line=0&file_id=ab12&sign=1"]})";
}

std::string video_2026(const std::string& desc) {
  // Every gear has height 1024, so size cannot decide; normal has the highest bit_rate (900000)
  // and data_size (9), and the expected address is normal's second entry on v3-weba, not the
  // download_addr, which carries watermark=1.
  return R"({"aweme_id":")" + std::string(id) + R"(","aweme_type":0,"media_type":4,"desc":")" + desc +
         R"(","author":{"nickname":"作者"},"images":null,
    "video":{"play_addr":)" +
         play_addr_2026("play", 7) + R"(,"play_addr_h264":)" + play_addr_2026("h264", 7) + R"(,
      "download_addr":{"url_list":["https://www.douyin.com/aweme/v1/play/?video_id=v0d00fg10000x&source=PackSourceEnum_AWEME_DETAIL&logo_name=aweme_diversion_search&watermark=1"]},
      "cover":{"url_list":["https://p3-sign.douyinpic.com/c.jpeg"]},
      "bit_rate":[
        {"gear_name":"adapt_low_540_0","bit_rate":500000,"quality_type":292,"FPS":30,"play_addr":)" +
         play_addr_2026("adapt_low", 3) + R"(},
        {"gear_name":"normal_540_0","bit_rate":900000,"quality_type":20,"FPS":30,"play_addr":)" +
         play_addr_2026("normal", 9) + R"(},
        {"gear_name":"low_540_0","bit_rate":700000,"quality_type":24,"FPS":30,"play_addr":)" +
         play_addr_2026("low", 5) + R"(}]}})";
}

// An image post of 2026: aweme_type 0, media_type 2 or 42, the music in video.play_addr.
std::string images_2026(int media_type, int pictures, const std::string& music, bool live) {
  // JSON array of the pictures, joined with commas.
  std::string images;
  for (int i = 0; i < pictures; ++i) {
    const std::string n = std::to_string(i);
    // Each picture lists a WebP before a JPEG, plus a watermarked download address; tests expect
    // picture 0's JPEG, so neither the first entry nor the download list is taken. With live set,
    // only picture 1 gets a video.
    images +=
        std::string(i ? "," : "") + R"({"url_list":["https://p3-sign.douyinpic.com/)" + n +
        R"(.webp","https://p3-sign.douyinpic.com/)" + n +
        R"(.jpeg"],"download_url_list":["https://p3-sign.douyinpic.com/)" + n + R"(-wm.jpeg"])" +
        (live && i == 1 ? R"(,"video":{"play_addr":{"url_list":["https://v26-web.douyinvod.com/live.mp4"]}})"
                        : "") +
        "}";
  }
  // The music address fills both play_addr.uri and its url_list, where a video's address would be,
  // and the tests expect it as music and never as a video.
  return R"({"aweme_id":")" + std::string(id) + R"(","aweme_type":0,"media_type":)" +
         std::to_string(media_type) + R"(,"desc":"图集","author":{"nickname":"作者"},
    "video":{"play_addr":{"uri":")" +
         music + R"(","url_list":[")" + music +
         R"("]},"cover":{"url_list":["https://p3-sign.douyinpic.com/c.webp"]}},
    "images":[)" +
         images + "]}";
}

// Wraps info as loaderData's "video_(id)/page" inside window._ROUTER_DATA, the shape of share page
// the second route reads.
std::string router_page(const std::string& info) {
  return R"(<!DOCTYPE html><html><head><link rel="canonical" href="https://www.iesdouyin.com/share/video/)" +
         std::string(id) +
         R"(/"></head><body><div id="root"></div><script>window._ROUTER_DATA = {"loaderData":{"video_(id)/page":)" +
         info + "}}</script></body></html>";
}

// The fake hosts, with the site's own pauses counted instead of slept.
class CountingUpstream final : public service::Upstream {
 public:
  // Fetches go through SiteUpstream to the fake hosts, so each request is recorded and counted by
  // sites.
  explicit CountingUpstream(const FakeSites& sites) : inner_(sites) {}
  net::Response fetch(net::Request request) override { return inner_.fetch(std::move(request)); }
  // Pauses are counted instead of slept, so the tests run fast and can assert that no pause
  // happened.
  void pause(std::chrono::milliseconds) override { ++pauses_; }
  int pauses() const { return pauses_; }

 private:
  SiteUpstream inner_;
  int pauses_ = 0;
};

// gtest builds a new fixture for each TEST_F, so each test starts with a fresh extractor and no
// route remembered from another test.
class DouyinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake hosts serve TLS with certificates made by the openssl command; without them the
    // test stops here.
    ASSERT_TRUE(sites.valid()) << "no openssl command to make test certificates";
    // The short link used by most tests: a redirect to the share page with a query, from which the
    // id must be read.
    sites.redirect("v.douyin.com", "/iAtsqge2Y1U/",
                   "https://www.iesdouyin.com/share/video/" + std::string(id) + "/?region=CN&mid=1");
    // The play address answers with a redirect to cdn, which the extractor must follow to get the
    // video address.
    sites.redirect("aweme.snssdk.com", std::string(play_path), std::string(cdn));
  }
  // slidesinfo's reply: first ask, then with request_source=200.
  void slides(std::string first, std::string second = R"({"aweme_details":[],"status_code":0})") {
    // One handler for both asks: a request without request_source gets first, one with it gets
    // second, which by default is an empty list.
    sites.on("GET", "www.iesdouyin.com", std::string(slides_path),
             [first = std::move(first), second = std::move(second)](const httplib::Request& request,
                                                                    httplib::Response& response) {
               response.set_content(request.has_param("request_source") ? second : first, "application/json");
             });
  }
  // Both page hosts answer alike, so tests can count which one was asked and in what order.
  void share_pages(int status, const std::string& body) {
    for (std::string host : {"m.douyin.com", "www.iesdouyin.com"}) {
      sites.reply(host, "/share/video/" + std::string(id), status, body);
    }
  }
  // The guest cookie that the third route's detail request needs; one handler below refuses any
  // request without it.
  void ttwid() {
    sites.on("POST", "ttwid.bytedance.com", "/ttwid/union/register/",
             [](const httplib::Request&, httplib::Response& response) {
               response.set_header("Set-Cookie", "ttwid=1.guest; Path=/; Domain=bytedance.com");
               response.set_content(R"({"status_code":0})", "application/json");
             });
  }
  // Every resolve goes through the fixture's upstream, so requests land on the fake hosts and
  // pauses are counted.
  service::Outcome resolve(std::string_view link) { return extractor->resolve(link, upstream); }

  FakeSites sites;
  // Members initialize in declaration order, so sites is already built when upstream takes a
  // reference to it.
  CountingUpstream upstream{sites};
  std::unique_ptr<service::Extractor> extractor = service::sites::make_douyin();
};

TEST_F(DouyinTest, ShortLinkThroughSlidesinfoGivesTheCleanVideo) {
  slides(R"({"aweme_details":[)" + video_item() + R"(],"status_code":0})");
  const auto outcome = resolve("https://v.douyin.com/iAtsqge2Y1U/");
  ASSERT_TRUE(is_work(outcome));
  const Work& work = std::get<Work>(outcome);
  EXPECT_EQ(work.route, "D1");
  EXPECT_EQ(work.title, "标题 #话题");
  EXPECT_EQ(work.author, "作者");
  EXPECT_EQ(work.cover.url, "https://p26-sign.douyinpic.com/c.jpeg");  // not the WebP
  ASSERT_EQ(work.videos.size(), 1u);
  EXPECT_EQ(work.videos[0].url, cdn);
  ASSERT_EQ(work.videos[0].headers.size(), 1u);
  EXPECT_EQ(work.videos[0].headers[0].name, "Referer");
  EXPECT_EQ(work.videos[0].headers[0].value, "https://www.douyin.com/");
  EXPECT_TRUE(work.images.empty());
  // A freshly made extractor reports the same service path.
  EXPECT_EQ(service::sites::make_douyin()->service_path(), "/video/douyin");

  const auto seen = sites.seen();
  ASSERT_EQ(seen.size(), 3u);
  // slidesinfo is asked with the id as a one-element list, [id] URL-encoded.
  EXPECT_EQ(seen[1].target, std::string(slides_path) + "?aweme_ids=%5B" + std::string(id) + "%5D");
  // The playwm address's query is kept as it is and only its path becomes the play path.
  EXPECT_EQ(seen[2].target, std::string(play_path) + "?video_id=" + std::string(uri) + "&ratio=720p&line=0");
  // Each request, not just the API calls, carries an iPhone User-Agent and no a_bogus parameter.
  for (const auto& request : seen) {
    EXPECT_NE(header_of(request, "User-Agent").find("iPhone"), std::string::npos);
    EXPECT_EQ(request.target.find("a_bogus"), std::string::npos);
  }
  EXPECT_EQ(sites.count("aweme.snssdk.com", "/aweme/v1/playwm/"), 0);
}

TEST_F(DouyinTest, NoteComesWithTheSecondSlidesinfoAsk) {
  // The first ask answers an empty list, and only the ask with request_source gets the note, so
  // route D1 must ask twice.
  slides(R"({"aweme_details":[],"status_code":0})",
         R"({"aweme_details":[)" + note_item() + R"(],"status_code":0})");
  const auto outcome = resolve("https://www.iesdouyin.com/share/note/" + std::string(id) + "/?region=CN");
  ASSERT_TRUE(is_work(outcome));
  const Work& work = std::get<Work>(outcome);
  EXPECT_EQ(work.route, "D1");
  EXPECT_TRUE(work.videos.empty());
  ASSERT_EQ(work.images.size(), 2u);
  EXPECT_EQ(work.images[0].url, "https://p3.douyinpic.com/1.jpeg");
  EXPECT_EQ(work.images[1].url, "https://p3.douyinpic.com/2.jpeg");
  // The note has no cover of its own, so the first picture stands in as cover.
  EXPECT_EQ(work.cover.url, "https://p3.douyinpic.com/1.jpeg");
  EXPECT_EQ(work.music.url, "https://sf.douyinvod.com/music.mp3");
  EXPECT_EQ(sites.count("www.iesdouyin.com", std::string(slides_path)), 2);
}

TEST_F(DouyinTest, EmptyReplyFallsBackToTheSharePage) {
  // An empty body is not valid JSON, so D1 fails and D2 reads the share page.
  slides("");
  share_pages(200,
              router_page(R"({"videoInfoRes":{"item_list":[)" + video_item() + R"(],"filter_list":[]}})"));
  const auto outcome = resolve("https://www.douyin.com/video/" + std::string(id));
  ASSERT_TRUE(is_work(outcome));
  const Work& work = std::get<Work>(outcome);
  EXPECT_EQ(work.route, "D2");
  EXPECT_EQ(work.videos.at(0).url, cdn);
  // The mobile host answered first; the other page host was not needed.
  EXPECT_EQ(sites.count("m.douyin.com", "/share/video/" + std::string(id)), 1);
  EXPECT_EQ(sites.count("www.iesdouyin.com", "/share/video/" + std::string(id)), 0);
}

// The 2026 page keeps loaderData without videoInfoRes: D2 gives up on its first page, without
// asking again or pausing, and D3 answers.
TEST_F(DouyinTest, SharePageWithoutDataSendsStraightToTheDetailApi) {
  // D1 finds nothing and the share page has no videoInfoRes, leaving D3 as the only route that can
  // answer.
  slides(R"({"aweme_details":[],"status_code":0})");
  share_pages(200, router_page(R"({"ssr":true})"));
  ttwid();
  sites.on("GET", "www.douyin.com", "/aweme/v1/web/aweme/detail/",
           [](const httplib::Request& request, httplib::Response& response) {
             // Without the guest cookie the detail API refuses, so a D3 answer proves the cookie
             // from the ttwid register was sent along.
             if (request.get_header_value("Cookie").find("ttwid=1.guest") == std::string::npos) {
               response.status = 403;
               return;
             }
             response.set_content(R"({"aweme_detail":)" + direct_item() + R"(,"status_code":0,"log_pb":{}})",
                                  "application/json");
           });
  const auto outcome = resolve("https://www.douyin.com/jingxuan?modal_id=" + std::string(id));
  ASSERT_TRUE(is_work(outcome));
  const Work& work = std::get<Work>(outcome);
  EXPECT_EQ(work.route, "D3");
  EXPECT_EQ(work.title, "直连");
  // The largest frame wins; its last address is taken, with the site's Referer.
  EXPECT_EQ(work.videos.at(0).url, "https://b.douyinvod.com/1080b.mp4");
  EXPECT_EQ(work.videos.at(0).headers.at(0).value, "https://www.douyin.com/");
  EXPECT_EQ(sites.count("m.douyin.com", "/share/video/" + std::string(id)), 1);
  EXPECT_EQ(sites.count("www.iesdouyin.com", "/share/video/" + std::string(id)), 0);
  // D2 stops at its first page without pausing and D3 needs none either.
  EXPECT_EQ(upstream.pauses(), 0);
  const auto seen = sites.seen();
  EXPECT_EQ(header_of(seen.back(), "Referer"), "https://www.douyin.com/");
  // The detail request names the work as aweme_id with aid=6383 after it, and has no a_bogus
  // signature.
  EXPECT_NE(seen.back().target.find("aweme_id=" + std::string(id) + "&aid=6383"), std::string::npos);
  EXPECT_EQ(seen.back().target.find("a_bogus"), std::string::npos);
}

// What D3 makes of the 2026 items: the best gear's CDN address (never the watermarked download,
// never the music of an image post), pictures in order, music unless it is the silent file.
TEST_F(DouyinTest, DetailItemsOf2026) {
  // An ordinary music address, expected as Work.music for the picture cases.
  const std::string music = "https://sf6-cdn-tos.douyinstatic.com/obj/ies-music/7400000000000000000.mp3";
  // The silent file: a picture post using it is expected to have no music at all.
  const std::string silent =
      "https://sf6-cdn-tos.douyinstatic.com/obj/ies-music/images_no_sound_volume_audio_file.mp3";
  struct Case {
    std::string name;
    std::string item;
    std::string title;
    std::string video;  // empty: an image post
    std::size_t images;
    std::string music;
  };
  // The text note is a picture post with one picture and the silent file, so it comes out like any
  // silent picture post.
  const Case cases[] = {
      {"video", video_2026("夏天 #日常"), "夏天 #日常", "https://v3-weba.douyinvod.com/normal.mp4", 0, ""},
      {"video without desc", video_2026(""), "", "https://v3-weba.douyinvod.com/normal.mp4", 0, ""},
      {"pictures with music", images_2026(2, 3, music, false), "图集", "", 3, music},
      {"live photos", images_2026(42, 2, music, true), "图集", "", 2, music},
      {"silent pictures", images_2026(2, 2, silent, false), "图集", "", 2, ""},
      {"text note", images_2026(2, 1, silent, false), "图集", "", 1, ""},
  };
  slides("");
  share_pages(200, router_page(R"({"ssr":true})"));
  ttwid();
  // All cases share one extractor, so after the first case D3 may be asked first; the assertions
  // hold either way.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the detail API's reply before resolving.
    sites.reply("www.douyin.com", "/aweme/v1/web/aweme/detail/", 200,
                R"({"aweme_detail":)" + c.item + R"(,"log_pb":{"impr_id":"1"},"status_code":0})",
                "application/json");
    const auto outcome = resolve("https://www.douyin.com/video/" + std::string(id));
    ASSERT_TRUE(is_work(outcome));
    const Work& work = std::get<Work>(outcome);
    EXPECT_EQ(work.route, "D3");
    EXPECT_EQ(work.id, id);
    EXPECT_EQ(work.title, c.title);
    EXPECT_EQ(work.music.url, c.music);
    if (c.video.empty()) {
      EXPECT_TRUE(work.videos.empty());
      ASSERT_EQ(work.images.size(), c.images);
      // Every picture case checks picture 0 is the JPEG, the second of its three kinds of address.
      EXPECT_EQ(work.images[0].url, "https://p3-sign.douyinpic.com/0.jpeg");
      EXPECT_EQ(work.cover.url, "https://p3-sign.douyinpic.com/c.webp");  // the only cover there is
    } else {
      ASSERT_EQ(work.videos.size(), 1u);
      EXPECT_EQ(work.videos[0].url, c.video);
      EXPECT_TRUE(work.images.empty());
    }
  }
}

// The route that answered is asked first next time: after D3 answered once, a second link asks
// neither slidesinfo nor a share page.
TEST_F(DouyinTest, SecondLinkGoesStraightToTheRouteThatAnswered) {
  // D1 gets empty lists on both asks and D2 gets no data, so the first link can only be answered
  // by D3.
  slides(R"({"aweme_details":[],"status_code":0})");
  share_pages(200, router_page(R"({"ssr":true})"));
  ttwid();
  sites.reply("www.douyin.com", "/aweme/v1/web/aweme/detail/", 200,
              R"({"aweme_detail":)" + video_2026("第一条") + R"(,"status_code":0})", "application/json");
  const auto first = resolve("https://www.iesdouyin.com/share/video/" + std::string(id) + "/");
  ASSERT_TRUE(is_work(first));
  EXPECT_EQ(std::get<Work>(first).route, "D3");
  // Two slidesinfo asks: the plain one and the one with request_source.
  EXPECT_EQ(sites.count("www.iesdouyin.com", std::string(slides_path)), 2);
  EXPECT_EQ(sites.count("m.douyin.com", "/share/video/" + std::string(id)), 1);

  // Clears the record of requests, so the counts below cover only the second resolve.
  sites.forget();
  const auto second = resolve("https://v.douyin.com/iAtsqge2Y1U/");
  ASSERT_TRUE(is_work(second));
  EXPECT_EQ(std::get<Work>(second).route, "D3");
  // Zero asks to slidesinfo and both share pages show D3 was tried first and answered without the
  // others.
  EXPECT_EQ(sites.count("www.iesdouyin.com", std::string(slides_path)), 0);
  EXPECT_EQ(sites.count("m.douyin.com", "/share/video/" + std::string(id)), 0);
  EXPECT_EQ(sites.count("www.iesdouyin.com", "/share/video/" + std::string(id)), 0);
  EXPECT_EQ(sites.count("www.douyin.com", "/aweme/v1/web/aweme/detail/"), 1);
}

TEST_F(DouyinTest, FilteredWorkIsUnavailable) {
  slides(R"({"aweme_details":[],"status_code":0})");
  // The share page lists no item but a filter entry with a deletion reason, and D3's aweme_detail
  // is null, so no route has the work.
  share_pages(
      200, router_page(R"({"videoInfoRes":{"item_list":[],"filter_list":[{"aweme_id":")" + std::string(id) +
                       R"(","filter_reason":"status_deleted","detail_msg":"作品已删除"}]}})"));
  ttwid();
  sites.reply("www.douyin.com", "/aweme/v1/web/aweme/detail/", 200,
              R"({"aweme_detail":null,"status_code":0})");
  EXPECT_TRUE(is_error(resolve("https://v.douyin.com/iAtsqge2Y1U/"), ErrorKind::work_unavailable));
}

TEST_F(DouyinTest, EveryRouteRefusedIsRiskControl) {
  // Each route refuses: D1 an empty body, D2 a 403 page, D3 an empty body.
  slides("");
  share_pages(403, "");
  ttwid();
  sites.reply("www.douyin.com", "/aweme/v1/web/aweme/detail/", 200, "");
  const auto outcome = resolve("https://v.douyin.com/iAtsqge2Y1U/");
  ASSERT_TRUE(is_error(outcome, ErrorKind::risk_control));
  const auto& error = std::get<service::Error>(outcome);
  // A risk-control error carries a positive wait before retrying.
  EXPECT_GT(error.retry_after_s, 0);
  // The detail text reports each route, each prefixed with its name and a colon.
  for (std::string_view route : {"D1: ", "D2: ", "D3: "})
    EXPECT_NE(error.detail.find(route), std::string::npos);
}

TEST_F(DouyinTest, EveryRouteDownIsUnreachableAndChangedShapesAreChanged) {
  // Each route's host fails with a 5xx, and the ttwid register fails too.
  sites.reply("www.iesdouyin.com", std::string(slides_path), 502, "");
  share_pages(503, "");
  sites.on("POST", "ttwid.bytedance.com", "/ttwid/union/register/",
           [](const httplib::Request&, httplib::Response& response) { response.status = 500; });
  EXPECT_TRUE(is_error(resolve("https://v.douyin.com/iAtsqge2Y1U/"), ErrorKind::upstream_unreachable));

  // The item lost its desc everywhere: the shape changed.
  std::string no_desc = video_item();
  // The six characters "desc" with its quotes become "dezc"; find takes the first match, the
  // item's own desc key.
  no_desc.replace(no_desc.find("\"desc\""), 6, "\"dezc\"");
  slides(R"({"aweme_details":[)" + no_desc + "]}");
  share_pages(200, router_page(R"({"videoInfoRes":{"item_list":[)" + no_desc + "]}}"));
  ttwid();
  // All three routes now reach the renamed item and none finds its desc, which is reported as a
  // changed shape.
  sites.reply("www.douyin.com", "/aweme/v1/web/aweme/detail/", 200, R"({"aweme_detail":)" + no_desc + "}");
  EXPECT_TRUE(is_error(resolve("https://v.douyin.com/iAtsqge2Y1U/"), ErrorKind::upstream_changed));
}

TEST_F(DouyinTest, PlayAddressThatDoesNotAnswerFailsTheRoute) {
  slides(R"({"aweme_details":[)" + video_item() + R"(],"status_code":0})");
  // D1 gets its item, but the play address answers 404 instead of redirecting, so D1 fails, D2's
  // page has no data, and D3 answers.
  sites.reply("aweme.snssdk.com", std::string(play_path), 404, "");
  share_pages(200, router_page(R"({"ssr":true})"));
  ttwid();
  sites.reply("www.douyin.com", "/aweme/v1/web/aweme/detail/", 200,
              R"({"aweme_detail":)" + direct_item() + R"(,"status_code":0})");
  const auto outcome = resolve("https://v.douyin.com/iAtsqge2Y1U/");
  ASSERT_TRUE(is_work(outcome));
  EXPECT_EQ(std::get<Work>(outcome).route, "D3");
}

TEST_F(DouyinTest, LinkFormsNameTheWork) {
  slides(R"({"aweme_details":[)" + video_item() + R"(],"status_code":0})");
  // A second short-link host whose redirect is a path, resolved against jx.douyin.com.
  sites.redirect("jx.douyin.com", "/abcDEF1", "/share/video/" + std::string(id));
  const std::string i(id);
  const std::string links[] = {
      "https://v.douyin.com/iAtsqge2Y1U/",
      "https://jx.douyin.com/abcDEF1",
      "https://www.iesdouyin.com/share/video/" + i + "/?region=CN&mid=7&u_code=x",
      "https://www.iesdouyin.com/share/slides/" + i + "/",
      "https://www.douyin.com/video/" + i,
      "https://www.douyin.com/note/" + i,
      "https://www.douyin.com/jingxuan?modal_id=" + i,
      "https://www.douyin.com/discover?modal_id=" + i,
      "https://www.douyin.com/search/猫?modal_id=" + i + "&type=general",
      "https://m.douyin.com/share/video/" + i,
      "https://jingxuan.douyin.com/m/video/" + i + "?app=yumme&utm_source=copy",
      "https://www.douyin.com/user/self?vid=" + i,
      "https://www.douyin.com/lvdetail/" + i,
      "https://www.douyin.com/user/MS4wLjABAAAAx?from_tab_name=main&modal_id=" + i,
      "https://www.douyin.com/video/" + i + "&previous_page=video_detail",
  };
  for (const std::string& link : links) {
    SCOPED_TRACE(link);
    // Per-link counts: cleared before each resolve.
    sites.forget();
    const auto outcome = resolve(link);
    ASSERT_TRUE(is_work(outcome));
    EXPECT_EQ(std::get<Work>(outcome).id, i);
    // Exactly one slidesinfo ask per link, so D1 answered at its first ask whatever the link's
    // form.
    EXPECT_EQ(sites.count("www.iesdouyin.com", std::string(slides_path)), 1);
    const auto seen = sites.seen();
    bool asked = false;
    for (const auto& request : seen)
      asked |= request.target.find("%5B" + i + "%5D") != std::string::npos;
    EXPECT_TRUE(asked);
  }
}

TEST_F(DouyinTest, LinksWithoutAWorkAreRefused) {
  // A link with no work id, the bare home page or a user page without modal_id, is refused before
  // any route runs.
  EXPECT_TRUE(is_error(resolve("https://www.douyin.com/"), ErrorKind::unsupported_link));
  EXPECT_TRUE(is_error(resolve("https://www.douyin.com/user/MS4wLjAB"), ErrorKind::unsupported_link));
  // A short link that leads to Xigua is handed to the Xigua extractor (this fake serves no Xigua).
  sites.redirect("v.douyin.com", "/toXigua/", "https://www.ixigua.com/7012345678901234567");
  // The link now leads to another site, so the error is not unsupported_link; it is still an error
  // because no fake serves that site.
  const auto handed = resolve("https://v.douyin.com/toXigua/");
  EXPECT_FALSE(is_error(handed, ErrorKind::unsupported_link));
  EXPECT_TRUE(std::holds_alternative<service::Error>(handed));
  sites.reply("v.douyin.com", "/dead/", 404, "");
  // A short link that answers 404 means the work is gone, not that the link is unsupported.
  EXPECT_TRUE(is_error(resolve("https://v.douyin.com/dead/"), ErrorKind::work_unavailable));
}

}  // namespace
