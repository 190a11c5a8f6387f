// Finding the link in pasted share texts, and the registry that assigns it to a site.

#include <gtest/gtest.h>

#include "service/registry.h"
#include "tests/service/memory_site.h"

namespace {

struct ShareText {
  const char* name;
  std::string text;
  std::string link;  // empty: no supported link
  std::string path;  // the site it belongs to
};

class LinkFinding : public ::testing::TestWithParam<ShareText> {
 protected:
  static const service::Registry& registry() {
    static const testing_support::NineSites nine = testing_support::nine_memory_sites();
    return nine.registry;
  }
};

TEST_P(LinkFinding, FindsTheFirstLinkOfASupportedSite) {
  const auto found = registry().find_link(GetParam().text);
  if (GetParam().link.empty()) {
    ASSERT_TRUE(std::holds_alternative<service::Error>(found)) << std::get<service::FoundLink>(found).link;
    EXPECT_EQ(std::get<service::Error>(found).kind, service::ErrorKind::unsupported_link);
    return;
  }
  ASSERT_TRUE(std::holds_alternative<service::FoundLink>(found)) << std::get<service::Error>(found).detail;
  EXPECT_EQ(std::get<service::FoundLink>(found).link, GetParam().link);
  EXPECT_EQ(std::get<service::FoundLink>(found).extractor->service_path(), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    ShareTexts, LinkFinding,
    ::testing::Values(
        ShareText{
            "douyin_share",
            "7.87 Pjm:/ 复制打开抖音，看看【小猫的作品】# 猫 https://v.douyin.com/iRNBho5/ 02/21 i@P.kc",
            "https://v.douyin.com/iRNBho5/", "/video/douyin"},
        ShareText{"kuaishou_share", "https://v.kuaishou.com/K7fmS2 复制此消息，打开【快手】直接观看！",
                  "https://v.kuaishou.com/K7fmS2", "/video/kuaishou"},
        ShareText{"chinese_glued", "看这个视频https://www.ixigua.com/7123456789你也试试",
                  "https://www.ixigua.com/7123456789", "/video/toutiao"},
        ShareText{"fullwidth_comma_after", "链接：https://h5.weishi.qq.com/weishi/feed/abc?id=1&x=2，快来看",
                  "https://h5.weishi.qq.com/weishi/feed/abc?id=1&x=2", "/video/weishi"},
        ShareText{"fullwidth_brackets", "【https://www.meipai.com/media/123】",
                  "https://www.meipai.com/media/123", "/video/meipai"},
        ShareText{"ascii_punctuation_after", "(see https://www.meipai.com/media/123).",
                  "https://www.meipai.com/media/123", "/video/meipai"},
        ShareText{"quotes_around", "\"https://www.huoshan.com/share/video/1/\"",
                  "https://www.huoshan.com/share/video/1/", "/video/huoshan"},
        ShareText{"several_links_first_supported_wins",
                  "https://example.com/a https://163cn.tv/abc https://v.douyin.com/x", "https://163cn.tv/abc",
                  "/video/yunyinyue"},
        ShareText{"site_name_in_another_links_query", "https://www.toutiao.com/a1?from=weishi.qq.com",
                  "https://www.toutiao.com/a1?from=weishi.qq.com", "/video/toutiao"},
        ShareText{"upper_case_scheme_and_host", "HTTPS://V.DOUYIN.COM/ABC", "HTTPS://V.DOUYIN.COM/ABC",
                  "/video/douyin"},
        ShareText{"port_dropped", "http://www.immomo.com:8080/feed/1", "http://www.immomo.com:8080/feed/1",
                  "/video/momo"},
        ShareText{"bare_domain", "https://xiaoying.tv/v/1", "https://xiaoying.tv/v/1", "/video/xiaoying"},
        ShareText{"line_breaks_around", "第一行\r\nhttps://music.163.com/video/1/\r\n",
                  "https://music.163.com/video/1/", "/video/yunyinyue"},
        ShareText{"lookalike_suffix", "https://douyin.com.evil.example/x", "", ""},
        ShareText{"lookalike_prefix", "https://notdouyin.com/x", "", ""},
        ShareText{"user_info_trick", "https://www.douyin.com@evil.example/x", "", ""},
        ShareText{"other_site_only", "https://www.youtube.com/watch?v=1", "", ""},
        ShareText{"no_link_at_all", "复制打开抖音，看看【作品】", "", ""},
        ShareText{"kouling_without_url", "8.43 复制打开抖音 #在抖音，记录美好生活# dT:/ L@w.fB 07/22", "",
                  ""},
        ShareText{"scheme_only", "https:// http://", "", ""},
        ShareText{"no_scheme_page_address", "看看 iesdouyin.com/share/video/7412345678901234567/ 复制打开",
                  "https://iesdouyin.com/share/video/7412345678901234567/", "/video/douyin"},
        ShareText{"no_scheme_glued_to_chinese", "打开www.iesdouyin.com/share/note/1，看看",
                  "https://www.iesdouyin.com/share/note/1", "/video/douyin"},
        ShareText{"scheme_link_before_no_scheme_one", "iesdouyin.com/share/video/1 https://v.kuaishou.com/x",
                  "https://v.kuaishou.com/x", "/video/kuaishou"},
        ShareText{"no_scheme_lookalike", "douyin.com.evil.example/x", "", ""},
        ShareText{"no_scheme_user_info_trick", "www.douyin.com@evil.example/x", "", ""},
        ShareText{"no_scheme_without_path", "打开 douyin.com 看看", "", ""},
        ShareText{"share_code_is_no_link", "3.88 QTO:/ 10/28 t@m.ae Kjp:/ 03/01 W@m.Qk", "", ""},
        ShareText{"empty", "", "", ""}),
    [](const ::testing::TestParamInfo<ShareText>& info) { return std::string(info.param.name); });

TEST(LinkCandidates, CutsTrailingPunctuationRepeatedlyAndStopsAtNonAscii) {
  EXPECT_EQ(service::link_candidates("x https://a.example/b?c=1!?). y http://d.example/中文"),
            (std::vector<std::string>{"https://a.example/b?c=1", "http://d.example/"}));
  EXPECT_EQ(service::link_candidates("<https://a.example/x>|{http://b.example/y}"),
            (std::vector<std::string>{"https://a.example/x", "http://b.example/y"}));
}

TEST(LinkHost, LowerCasesAndDropsUserInfoAndPort) {
  EXPECT_EQ(service::link_host("https://User@WWW.Douyin.COM:443/x"), "www.douyin.com");
  EXPECT_EQ(service::link_host("http://a.example?q=1"), "a.example");
  EXPECT_EQ(service::link_host("ftp://a.example/"), "");
  EXPECT_TRUE(service::host_in_domain("v.douyin.com", "douyin.com"));
  EXPECT_TRUE(service::host_in_domain("douyin.com", "douyin.com"));
  EXPECT_FALSE(service::host_in_domain("xdouyin.com", "douyin.com"));
  EXPECT_FALSE(service::host_in_domain("", "douyin.com"));
}

TEST(Registry, RefusesAPathTakenTwiceOrOutsideVideo) {
  service::Registry registry;
  registry.add(
      std::make_unique<testing_support::MemorySite>("/video/a", std::vector<std::string_view>{"a.example"}));
  EXPECT_THROW(registry.add(std::make_unique<testing_support::MemorySite>(
                   "/video/a", std::vector<std::string_view>{"b.example"})),
               std::invalid_argument);
  EXPECT_THROW(registry.add(std::make_unique<testing_support::MemorySite>(
                   "/api/a", std::vector<std::string_view>{"b.example"})),
               std::invalid_argument);
  EXPECT_NE(registry.by_path("/video/a"), nullptr);
  EXPECT_EQ(registry.by_path("/video/b"), nullptr);
  EXPECT_EQ(registry.by_host("www.a.example"), registry.by_path("/video/a"));
}

}  // namespace
