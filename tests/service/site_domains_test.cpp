// The service takes every link the program sends to a site's path: each domain-like text of the
// program's site table (its rows match links by these texts) belongs to the extractor of that
// row's path. And a work's notice reaches the reply's message.

#include <gtest/gtest.h>

#include "resolve/site_table.h"
#include "service/errors.h"
#include "service/registry.h"
#include "service/reply.h"
#include "service/sites/sites.h"

namespace {

TEST(SiteDomains, EveryDomainOfTheProgramsRowsBelongsToThatRowsExtractor) {
  const service::Registry registry(service::sites::make_all());
  int checked = 0;
  for (const resolve::SiteRule& rule : resolve::site_table()) {
    for (const std::string_view text : rule.match_texts) {
      // "weishi" is a word the program looks for anywhere in a link, not a host.
      if (text.find('.') == std::string_view::npos) continue;
      for (const std::string& host : {std::string(text), "m." + std::string(text)}) {
        const std::string share = "看看这个作品 https://" + host + "/share/12345?x=1 复制打开";
        SCOPED_TRACE(share);
        const auto found = registry.find_link(share);
        ASSERT_TRUE(std::holds_alternative<service::FoundLink>(found));
        EXPECT_EQ(std::get<service::FoundLink>(found).extractor->service_path(), rule.service_path);
        EXPECT_EQ(std::get<service::FoundLink>(found).link, "https://" + host + "/share/12345?x=1");
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 0);
}

// The other way round: a link on any domain the service knows is sent by the program to the
// service path of that domain's extractor, not dropped as unsupported before it is asked.
TEST(SiteDomains, EveryDomainOfTheServiceReachesItsPathThroughTheProgramsTable) {
  int checked = 0;
  for (const auto& extractor : service::sites::make_all()) {
    for (const std::string_view domain : extractor->domains()) {
      for (const std::string& host : {std::string(domain), "x." + std::string(domain)}) {
        const std::string link = "https://" + host + "/share/12345";
        SCOPED_TRACE(link);
        const resolve::SiteRule* rule = resolve::classify_link(link);
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->service_path, extractor->service_path());
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 0);
}

TEST(SiteDomains, AWorksNoticeFollowsTheSuccessMessage) {
  service::Work work{.title = "t", .cover = {.url = "http://127.0.0.1:9/c.jpg"}};
  work.videos.push_back({.url = "http://127.0.0.1:9/v.mp4"});
  const service::Publisher publisher{.base = "http://127.0.0.1:1", .relay = false};
  EXPECT_EQ(service::program_reply("/video/huoshan", work, publisher)["msg"], "解析成功");
  EXPECT_EQ(service::api_reply("huoshan", work, publisher)["msg"], "解析成功");
  work.notice = "水印未能去除：返回的是原始地址";
  EXPECT_EQ(service::program_reply("/video/huoshan", work, publisher)["msg"],
            "解析成功；水印未能去除：返回的是原始地址");
  EXPECT_EQ(service::api_reply("huoshan", work, publisher)["msg"],
            "解析成功；水印未能去除：返回的是原始地址");
  work.images.push_back({.url = "http://127.0.0.1:9/i.jpg"});
  work.videos.clear();
  const std::string message = service::program_reply("/video/huoshan", work, publisher)["msg"];
  EXPECT_EQ(message.rfind(std::string(service::kImagePostMessage), 0), 0u);
  EXPECT_NE(message.find("；水印未能去除"), std::string::npos);
}

}  // namespace
