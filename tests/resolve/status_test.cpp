#include "resolve/status.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "net/text.h"
#include "resolve/download_action.h"
#include "resolve/parse_action.h"
#include "resolve/sample_link.h"
#include "tests/resolve/download_fixture.h"
#include "tools/standin/replies.h"

namespace resolve {
namespace {

using testing_support::DownloadTest;
using testing_support::gbk;

constexpr const char* kHuoshanLink = "https://share.huoshan.com/hotsoon/s/x/";
constexpr const char* kDouyinPath = "/video/douyin";

// A reply as the parse service words it: {"code":..,"msg":..,"data":{..}}, UTF-8.
std::string service_reply(int code, const std::string& message, const std::string& data = "{}") {
  // The message goes through standin::json_string, but data is spliced in raw, so callers must
  // pass valid JSON text. For example, service_reply(429, m) gives {"code":429,"msg":<m as a JSON
  // string>,"data":{}}.
  return "{\"code\":" + std::to_string(code) + ",\"msg\":" + standin::json_string(message) +
         ",\"data\":" + data + "}";
}

std::string image_post(int pictures, const std::string& cover) {
  std::string images;
  // A comma goes before every address from the second on: 3 gives [u1,u2,u3]. Zero pictures gives
  // an empty images array.
  for (int i = 1; i <= pictures; ++i)
    images +=
        (i > 1 ? "," : "") + standin::json_string(standin::media_url("/img/" + std::to_string(i) + ".jpg"));
  return service_reply(201, "解析成功：这是图集作品，没有视频，图片见 images",
                       "{\"text\":\"九张图\",\"cover\":" + standin::json_string(cover) +
                           ",\"video\":\"\",\"images\":[" + images + "]}");
}

class StatusTest : public DownloadTest {
 protected:
  // The status lines one parse click left, in order.
  std::vector<net::Text> parse_statuses(const std::string& link) {
    // Cleared first so that lines left by an earlier click are not returned with this one's.
    window.statuses.clear();
    window.url = link;
    // parse_action reads the link from window.url and writes its results back into window.
    parse_action(window, places);
    return window.statuses;
  }
};

// Each error message the service sends becomes the one and only status line, re-encoded from the
// UTF-8 reply into GBK.
TEST_F(StatusTest, EachFailureOfTheServiceIsToldInItsOwnWords) {
  struct Case {
    const char* what_it_proves;
    int code;
    const char* message;
  };
  // The codes and words of the parse service's error table.
  const Case cases[] = {
      {"link not supported", 422, "没有找到可解析的链接，或链接不属于所选网站"},
      {"work deleted", 410, "作品不存在、已删除或不公开"},
      {"captcha or rate limit", 429, "网站要求验证或限制了访问频率，请稍后再试"},
      {"the site changed", 502, "网站返回的内容变了，暂时无法解析"},
      {"the site unreachable", 504, "连不上视频网站或等待超时，请稍后再试"},
  };
  for (const auto& c : cases) {
    // Each case's set_reply takes the place of the previous case's reply under the same path, so
    // no reset is needed between cases.
    service.set_reply(kDouyinPath, {.raw_body = service_reply(c.code, c.message)});
    // Exactly one line is expected, so the action must show the service's own msg with nothing
    // added before or after it.
    EXPECT_EQ(parse_statuses(std::string(kSampleShareLink)), std::vector<net::Text>{gbk(c.message)})
        << c.what_it_proves;
  }
}

TEST_F(StatusTest, StandInRefusalsAndTransportFailuresAreNamed) {
  struct Case {
    const char* what_it_proves;
    std::function<void()> arrange;
    net::Text status;
  };
  // A body that is not JSON, a gateway error and a stopped service all end in this same status, so
  // the cases share one value.
  const net::Text unreachable = gbk("连不上解析服务，或它的答复无法读取");
  const Case cases[] = {
      {"a reply that is not JSON", [&] { service.set_fault(kDouyinPath, {.not_json = true}); }, unreachable},
      {"a gateway error page", [&] { service.set_fault(kDouyinPath, {.status = 502}); }, unreachable},
      {"a code without a message", [&] { service.set_reply(kDouyinPath, {.raw_body = R"({"code":418})"}); },
       gbk("解析失败，代码 418")},
      {"a service that answers with a video", [] {}, gbk("解析成功：1 个视频")},
      {"a service that names no video",
       [&] {
         service.set_reply(kDouyinPath, {.raw_body = service_reply(200, "success", R"({"video":""})")});
       },
       gbk("解析服务没有给出视频地址")},
  };
  for (const auto& c : cases) {
    service.reset_replies();
    service.clear_faults();
    c.arrange();
    EXPECT_EQ(parse_statuses(std::string(kSampleShareLink)), std::vector<net::Text>{c.status})
        << c.what_it_proves;
  }
  // The service gone: nothing listens where the proxy points.
  service.stop();
  EXPECT_EQ(parse_statuses(std::string(kSampleShareLink)), std::vector<net::Text>{unreachable});
}

TEST_F(StatusTest, ListCountsItsVideosAndNoSiteIsSaid) {
  EXPECT_EQ(parse_statuses(kHuoshanLink), std::vector<net::Text>{gbk("解析成功：3 个视频")});
  // This host matches no supported site, and that gets its own status rather than the unreachable
  // one.
  EXPECT_EQ(parse_statuses("https://example.org/v/1"),
            std::vector<net::Text>{gbk("不支持这个链接：没有认出它属于哪个视频站")});
}

TEST_F(StatusTest, ImagePostParseShowsTitleCoverAndCount) {
  // PNG signature bytes followed by text, so the cover is compared byte for byte after download.
  const std::string cover_bytes = "\x89PNG\r\n\x1a\n cover";
  service.set_media("/cover/post.png", cover_bytes);
  service.set_reply(kDouyinPath, {.raw_body = image_post(9, standin::media_url("/cover/post.png"))});
  // A stale address is set in advance to prove that parsing an image post clears box1.
  window.box1 = "http://m/earlier.mp4";

  EXPECT_EQ(parse_statuses(std::string(kSampleShareLink)), std::vector<net::Text>{gbk("图集：9 张图片")});
  EXPECT_EQ(window.title, gbk("九张图"));
  // net::to_bytes turns the std::string into window.picture's byte type so the two can be
  // compared.
  EXPECT_EQ(window.picture, net::to_bytes(cover_bytes));
  EXPECT_EQ(window.box1, "") << "an image post has no video address";
}

// A picture's bytes: a JPEG's first bytes, then `text` and some filling.
std::string jpeg(const std::string& text) {
  // Four JPEG header bytes, then the text, then 200 'p' bytes: jpeg("picture 1") is 4 + 9 + 200 =
  // 213 bytes. Distinct texts let each saved file be matched to its picture.
  return std::string("\xFF\xD8\xFF\xE0") + text + std::string(200, 'p');
}

TEST_F(StatusTest, ImagePostDownloadSavesEveryPictureUnderItsOwnIndex) {
  service.set_reply(kDouyinPath, {.raw_body = image_post(3, "")});
  for (int i = 1; i <= 3; ++i)
    service.set_media("/img/" + std::to_string(i) + ".jpg", jpeg("picture " + std::to_string(i)));
  window.url = kSampleShareLink;
  // A file of the first picture's name is there already and must stay.
  std::filesystem::create_directories(folder);
  // Names follow <seconds at kNow>-<index>.<publisher domain>.jpg. The file written below occupies
  // index 1, so picture 1 must land under the _2 variant while this file stays untouched.
  const std::string stem = std::to_string(timestamp_seconds(kNow));
  const std::string domain = std::string(hosts::kPublisherDomain);
  std::ofstream(folder / (stem + "-1." + domain + ".jpg")) << "earlier";

  download_action(window, seams);

  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_EQ(window.messages[0].text, gbk("3 张图片已经全部下载成功"));
  EXPECT_EQ(window.statuses, std::vector<net::Text>{gbk("图集：3 张图片")});
  EXPECT_EQ(read_file(folder / (stem + "-1." + domain + ".jpg")), "earlier");
  EXPECT_EQ(read_file(folder / (stem + "-1_2." + domain + ".jpg")), jpeg("picture 1"))
      << "a picture is saved as it came, without digits";
  EXPECT_EQ(read_file(folder / (stem + "-2." + domain + ".jpg")), jpeg("picture 2"));
  EXPECT_EQ(read_file(folder / (stem + "-3." + domain + ".jpg")), jpeg("picture 3"));
  // The earlier file plus three pictures; a leftover partial download would make five entries.
  EXPECT_EQ(folder_entries().size(), 4u) << "no part file is left";
}

TEST_F(StatusTest, ImagePostDownloadCountsWhatFailed) {
  struct Case {
    const char* what_it_proves;
    std::function<void()> arrange;
    net::Text message;
    std::size_t files;
  };
  // A 404 and a body cut after 10 bytes both count as failed pictures. Each case expects one
  // summary message and only the saved pictures in the folder.
  const Case cases[] = {
      {"one of three missing", [&] { service.set_fault("/img/2.jpg", {.status = 404}); },
       gbk("部分图片下载失败：保存了 2 张，共 3 张"), 2},
      {"one of three cut short", [&] { service.set_fault("/img/3.jpg", {.cut_after = 10}); },
       gbk("部分图片下载失败：保存了 2 张，共 3 张"), 2},
      {"none there",
       [&] {
         for (int i = 1; i <= 3; ++i)
           service.set_fault("/img/" + std::to_string(i) + ".jpg", {.status = 404});
       },
       gbk("图片下载失败"), 0},
  };
  for (const auto& c : cases) {
    // Faults are cleared and the reply and media reinstalled, so each case starts with all three
    // pictures available before its own arrange.
    service.clear_faults();
    service.set_reply(kDouyinPath, {.raw_body = image_post(3, "")});
    for (int i = 1; i <= 3; ++i)
      service.set_media("/img/" + std::to_string(i) + ".jpg", jpeg(std::string(100, 'j')));
    // The folder is emptied so that the file count covers only this case's download.
    std::filesystem::remove_all(folder);
    // Cleared so that the single-message assert sees only this run's message.
    window.messages.clear();
    c.arrange();
    window.url = kSampleShareLink;
    download_action(window, seams);
    ASSERT_EQ(window.messages.size(), 1u) << c.what_it_proves;
    EXPECT_EQ(window.messages[0].text, c.message) << c.what_it_proves;
    // A picture that failed, or was cut short, leaves no file behind, so the count equals the
    // pictures saved.
    EXPECT_EQ(folder_entries().size(), c.files) << c.what_it_proves;
  }
}

}  // namespace
}  // namespace resolve
