// Huoshan against its hosts played on 127.0.0.1: the share link's Location, the item API, and the
// clean candidates tried in order before the watermarked address.

#include <gtest/gtest.h>

#include "service/sites/sites.h"
#include "tests/sites/fake_sites.h"

namespace {

using service::ErrorKind;
using service::Work;
using sites_testing::FakeSites;
using sites_testing::is_error;
using sites_testing::is_work;
using sites_testing::SiteUpstream;

constexpr std::string_view item_id = "6812345678901234567";
constexpr std::string_view reflow =
    "https://api.huoshan.com/hotsoon/item/video/_reflow/"
    "?video_id=v0200c92abc&line=0&app_id=0&vquality=normal&watermark=2&long_video=0&sf=5&ts=1700000000";
constexpr std::string_view source_path = "/hotsoon/item/video/_source/";
constexpr std::string_view playback_path = "/hotsoon/item/video/_playback/";
constexpr std::string_view clean_cdn = "https://v9-hs.example.huoshan.com/clean.mp4";

std::string item_reply() {
  return R"({"status_code":0,"data":{"item_info":{"url":")" + std::string(reflow) +
         R"(","cover":"https://p1.huoshan.com/cover.jpg"}}})";
}

class HuoshanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sites.valid()) << "no openssl command to make test certificates";
    sites.redirect(
        "share.huoshan.com", "/hotsoon/s/CpNjM1bqNa8/",
        "https://share.huoshan.com/hotsoon/share/item/?item_id=" + std::string(item_id) + "&tag=0");
    sites.reply("share.huoshan.com", "/api/item/info", 200, item_reply(), "application/json");
  }
  service::Outcome resolve(std::string_view link) { return extractor->resolve(link, upstream); }

  FakeSites sites;
  SiteUpstream upstream{sites};
  std::unique_ptr<service::Extractor> extractor = service::sites::make_huoshan();
};

TEST_F(HuoshanTest, SourceWithoutWatermarkRedirectsToTheVideo) {
  std::string asked_query;
  sites.on("GET", "api.huoshan.com", std::string(source_path),
           [&asked_query](const httplib::Request& request, httplib::Response& response) {
             asked_query = request.target.substr(request.target.find('?') + 1);
             response.status = 302;
             response.set_header("Location", std::string(clean_cdn));
           });
  const auto outcome = resolve("https://share.huoshan.com/hotsoon/s/CpNjM1bqNa8/");
  ASSERT_TRUE(is_work(outcome));
  const Work& work = std::get<Work>(outcome);
  EXPECT_EQ(work.route, "H1");
  EXPECT_TRUE(work.title.empty());  // the site gives none
  EXPECT_EQ(work.cover.url, "https://p1.huoshan.com/cover.jpg");
  ASSERT_EQ(work.videos.size(), 1u);
  EXPECT_EQ(work.videos[0].url, clean_cdn);
  EXPECT_TRUE(work.notice.empty());
  // The reflow query with only the watermark switched off.
  EXPECT_EQ(
      asked_query,
      "video_id=v0200c92abc&line=0&app_id=0&vquality=normal&watermark=0&long_video=0&sf=5&ts=1700000000");
  const auto seen = sites.seen();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/api/item/info?item_id=" + std::string(item_id));
  EXPECT_EQ(service::sites::make_huoshan()->service_path(), "/video/huoshan");
}

TEST_F(HuoshanTest, CandidatesAreTriedInOrder) {
  struct Case {
    std::string name;
    int source_by_query;  // status of _source with the reflow query
    int playback;
    int source_by_item;
    std::string expected;
  };
  const std::string playback =
      "https://api-hl.huoshan.com/hotsoon/item/video/_playback/?video_id=v0200c92abc";
  const std::string by_item =
      "https://api.huoshan.com/hotsoon/item/video/_source/?item_id=" + std::string(item_id);
  const Case cases[] = {
      {"playback answers", 404, 200, 200, playback},
      {"only the item source", 500, 403, 200, by_item},
      {"none: the reflow address", 404, 404, 404, std::string(reflow)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sites.on("GET", "api.huoshan.com", std::string(source_path),
             [&c](const httplib::Request& request, httplib::Response& response) {
               response.status = request.has_param("item_id") ? c.source_by_item : c.source_by_query;
               if (response.status == 200) response.set_content("mp4", "video/mp4");
             });
    sites.on("GET", "api-hl.huoshan.com", std::string(playback_path),
             [&c](const httplib::Request&, httplib::Response& response) {
               response.status = c.playback;
               if (response.status == 200) response.set_content("mp4", "video/mp4");
             });
    const auto outcome = resolve("https://share.huoshan.com/hotsoon/s/CpNjM1bqNa8/");
    ASSERT_TRUE(is_work(outcome));
    const Work& work = std::get<Work>(outcome);
    ASSERT_EQ(work.videos.size(), 1u);
    EXPECT_EQ(work.videos[0].url, c.expected);
    // Only the last resort says it may still carry the watermark.
    EXPECT_EQ(work.notice.empty(), c.expected != reflow);
  }
}

TEST_F(HuoshanTest, FailuresMapToTheTaxonomy) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"data null", 200, R"({"status_code":0,"data":null})", ErrorKind::work_unavailable},
      {"status not zero", 200, R"({"status_code":2,"data":{}})", ErrorKind::upstream_changed},
      {"no url", 200, R"({"status_code":0,"data":{"item_info":{"cover":"c"}}})", ErrorKind::upstream_changed},
      {"not JSON", 200, "<html>", ErrorKind::upstream_changed},
      {"gone", 404, "", ErrorKind::work_unavailable},
      {"down", 502, "", ErrorKind::upstream_unreachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sites.reply("share.huoshan.com", "/api/item/info", c.status, c.body, "application/json");
    EXPECT_TRUE(is_error(resolve("https://share.huoshan.com/hotsoon/s/CpNjM1bqNa8/"), c.kind));
  }
}

TEST_F(HuoshanTest, ShareLinkForms) {
  sites.redirect("share.huoshan.com", "/hotsoon/s/noitem/",
                 "https://share.huoshan.com/hotsoon/share/item/?tag=0");
  sites.reply("share.huoshan.com", "/hotsoon/s/page/", 200, "<html></html>");
  EXPECT_TRUE(is_error(resolve("https://share.huoshan.com/hotsoon/s/noitem/"), ErrorKind::upstream_changed));
  EXPECT_TRUE(is_error(resolve("https://share.huoshan.com/hotsoon/s/page/"), ErrorKind::upstream_changed));
  EXPECT_TRUE(is_error(resolve("https://share.huoshan.com/hotsoon/s/missing/"), ErrorKind::work_unavailable));
  // A pasted landing address already names the item: no share-link request.
  sites.forget();
  ASSERT_TRUE(is_work(
      resolve("https://share.huoshan.com/hotsoon/share/item/?item_id=" + std::string(item_id) + "&tag=0")));
  EXPECT_EQ(sites.count("share.huoshan.com", "/api/item/info"), 1);
  EXPECT_EQ(sites.seen().front().target, "/api/item/info?item_id=" + std::string(item_id));
}

}  // namespace
