#include "resolve/exchange.h"

#include <gtest/gtest.h>

#include "net/text.h"
#include "resolve/click.h"
#include "resolve/sample_link.h"
#include "tests/resolve/service_fixture.h"

namespace resolve {
namespace {

using testing_support::gbk;
using testing_support::ServiceTest;

class ExchangeTest : public ServiceTest {};

TEST_F(ExchangeTest, HeaderBlockIsTheNineLinesInOrder) {
  // service_header_block takes no input, so the block is fixed text, Content-Length included; a
  // different body length would not change it.
  const std::vector<std::string> expected = {
      "Accept: application/json, text/javascript, */*; q=0.01",
      "Accept-Encoding: gzip, deflate",
      "Accept-Language: zh-CN,zh;q=0.9",
      "Connection: keep-alive",
      "Content-Length: 245",
      "Content-Type: application/x-www-form-urlencoded; charset=UTF-8",
      "Host: api.parse-service.example",
      "Origin: http://www.parse-service.example",
      "User-Agent: Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/66.0.3359.181 Safari/537.36",
  };
  const net::Text block = service_header_block();
  // Splitting on CR LF must give the nine lines in this exact order.
  EXPECT_EQ(net::split(block, "\r\n"), expected);
  // Joined by CR LF and nothing else: no blank line, no line break at either end.
  std::string joined;
  for (const std::string& line : expected)
    joined += (joined.empty() ? "" : "\r\n") + line;
  EXPECT_EQ(block, joined);
  // A doubled CR LF would be a blank line, and in HTTP that ends the headers early.
  EXPECT_FALSE(net::contains(block, "\r\n\r\n"));
}

// Each site shape must reach its own service path and be accepted. `read_path` proves the reply
// was read into click.document, not just sent.
TEST_F(ExchangeTest, EverySiteShapeIsAcceptedByTheService) {
  struct Case {
    std::string link;
    const char* path;
    const char* read_path;  // a reply field that must not come back empty
  };
  const Case cases[] = {
      {"https://v.kuaishou.com/abc", "/video/kuaishou", "data.video"},
      {std::string(kSampleShareLink), "/video/douyin", "data.video"},
      {"https://share.huoshan.com/hotsoon/s/x/", "/video/huoshan", "data.video[2]"},
      {"https://m.toutiao.com/i123/", "/video/toutiao", "data.video.download[1].url"},
      // Chinese around the address: signed over its UTF-8, sent as percent-encoded GBK.
      {gbk("看看 https://h5.weishi.qq.com/x 吧"), "/video/weishi", "data.text"},
  };
  for (const auto& c : cases) {
    service.clear_requests();
    window.url = c.link;
    Click click;
    // `queried` means the POST went out. Only after that can the document hold reply fields.
    ASSERT_EQ(resolve_link(click, window), Resolved::queried) << c.link;
    EXPECT_FALSE(click.document.GetText(c.read_path).empty()) << c.link;

    // Exactly one POST per click to the site's path; a retry or a second post fails this.
    const auto posts = service.requests_to(kApi, c.path);
    ASSERT_EQ(posts.size(), 1u) << c.link;
    ASSERT_TRUE(posts[0].verdict.has_value());
    EXPECT_TRUE(posts[0].verdict->accepted())
        << c.link << ": " << ::testing::PrintToString(posts[0].verdict->complaints);
    EXPECT_EQ(posts[0].verdict->link, c.link);
    // The front page came first, without following redirects.
    ASSERT_EQ(service.requests().front().host, kFront);
  }
}

// Both the front page's cookies and the cookie set by the service's reply must end up in
// click.cookies.
TEST_F(ExchangeTest, CookiesOfTheReplyAreMergedIn) {
  window.url = kSampleShareLink;
  Click click;
  resolve_link(click, window);
  for (const auto& cookie : service.front_cookies())
    EXPECT_TRUE(net::contains(click.cookies, cookie.pair()));
  EXPECT_TRUE(net::contains(click.cookies, service.reply_cookie().pair()));
}

TEST_F(ExchangeTest, UncompressedReplyIsStillRead) {
  service.set_fault("/video/douyin", {.uncompressed = true});
  window.url = kSampleShareLink;
  Click click;
  resolve_link(click, window);
  EXPECT_EQ(click.document.GetText("data.text"), gbk(service.reply("/video/douyin").title));
}

// A body that is not JSON still counts as `queried`, but every field reads as an empty string
// rather than failing.
TEST_F(ExchangeTest, ReplyThatIsNotJsonReadsEmpty) {
  service.set_fault("/video/douyin", {.not_json = true});
  window.url = kSampleShareLink;
  Click click;
  EXPECT_EQ(resolve_link(click, window), Resolved::queried);
  EXPECT_EQ(click.document.GetText("data.text"), "");
  EXPECT_EQ(click.document.GetText("data.video"), "");
}

// No row matched, or a direct Xiaoying video address: no POST is made, yet the front page is
// fetched once and r and s are still filled.
TEST_F(ExchangeTest, NothingIsSentForLinksThatAreNotToBeAsked) {
  struct Case {
    const char* what_it_proves;
    const char* link;
    Resolved expected;
  };
  const Case cases[] = {
      {"an empty URL box matches no row", "", Resolved::no_site},
      {"an unknown site", "https://example.org/v/1", Resolved::no_site},
      {"a Xiaoying video address", "http://v.xiaoying.tv/v/1.mp4?x=1", Resolved::video_address},
  };
  for (const auto& c : cases) {
    service.clear_requests();
    window.url = c.link;
    Click click;
    EXPECT_EQ(resolve_link(click, window), c.expected) << c.what_it_proves;
    EXPECT_TRUE(api_requests().empty()) << c.what_it_proves;
    // The cookies are fetched and r and s made all the same.
    EXPECT_EQ(front_requests().size(), 1u) << c.what_it_proves;
    EXPECT_FALSE(click.r.empty()) << c.what_it_proves;
    EXPECT_FALSE(click.s.empty()) << c.what_it_proves;
  }
}

}  // namespace
}  // namespace resolve
