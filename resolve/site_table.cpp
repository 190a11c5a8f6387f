#include "resolve/site_table.h"

#include "net/text.h"

namespace resolve {
namespace {

// Every site's registered domain; Douyin's matches both its share pages (www.iesdouyin.com)
// and its short links (v.douyin.com). Weishi is matched by its name alone. Huoshan lists
// several covers: the parse shows the second, the download the first. The texts after a row's
// first ones are the other domains people's links come on (Kuaishou's page hosts, NetEase's and
// Xigua's short links), so that every link the service knows reaches it.
constexpr std::array<SiteRule, 9> kSiteTable = {{
    {.site = "Kuaishou",
     .match_texts = {"kuaishou.com", "kuaishou.cn", "chenzhongtech.com", "gifshow.com"},
     .service_path = "/video/kuaishou",
     .video_may_be_list = true,
     .keeps_mp4_marker = true},
    {.site = "Douyin", .match_texts = {"douyin.com"}, .service_path = "/video/douyin"},
    {.site = "Huoshan",
     .match_texts = {"huoshan.com"},
     .service_path = "/video/huoshan",
     .address_shape = AddressShape::list,
     .parse_cover = "data.cover[1]",
     .download_cover = "data.cover[0]"},
    {.site = "Meipai", .match_texts = {"meipai.com"}, .service_path = "/video/meipai"},
    {.site = "Weishi", .match_texts = {"weishi"}, .service_path = "/video/weishi"},
    {.site = "NetEase Cloud Music",
     .match_texts = {"163.com", "163cn.tv", "163cn.link"},
     .service_path = "/video/yunyinyue"},
    {.site = "Momo", .match_texts = {"immomo.com"}, .service_path = "/video/momo"},
    {.site = "Xiaoying",
     .match_texts = {"xiaoying.tv"},
     .service_path = "/video/xiaoying",
     .direct_video_marker = ".mp4"},
    {.site = "Toutiao",
     .match_texts = {"toutiao.com", "toutiaocdn.com", "ixigua.com", "toutiaoimg.cn", "365yg.com"},
     .service_path = "/video/toutiao",
     .address_shape = AddressShape::download_list},
}};

}  // namespace

std::span<const SiteRule> site_table() {
  return kSiteTable;
}

const SiteRule* classify_link(std::string_view link) {
  for (const SiteRule& rule : kSiteTable) {
    for (std::string_view text : rule.match_texts) {
      if (!text.empty() && net::contains(link, text)) {
        return &rule;
      }
    }
  }
  return nullptr;
}

}  // namespace resolve
