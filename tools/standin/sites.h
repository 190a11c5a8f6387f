#pragma once
// The parse service's site paths as the stand-in serves them, and the shape of each reply.
// This is the service's side of the conversation, kept apart from the program's own table.

#include <array>
#include <optional>
#include <string_view>

namespace standin {

enum class ReplyShape {
  single,         // data.video and data.cover are address texts
  list,           // data.video and data.cover are arrays of address texts
  download_list,  // data.video.download is an array of objects whose "url" is the address
};

struct ServiceSite {
  std::string_view name = {};  // the last piece of the path, also used in media addresses
  std::string_view path = {};
  ReplyShape shape = ReplyShape::single;
  std::string_view title_utf8 = {};  // the default title of its reply
};

// 测试视频 ("test video") follows each site's Chinese name in the default titles.
inline constexpr std::array<ServiceSite, 9> kServiceSites = {{
    {"kuaishou", "/video/kuaishou", ReplyShape::single, "快手测试视频"},
    {"douyin", "/video/douyin", ReplyShape::single, "抖音测试视频"},
    {"huoshan", "/video/huoshan", ReplyShape::list, "火山测试视频"},
    {"meipai", "/video/meipai", ReplyShape::single, "美拍测试视频"},
    {"weishi", "/video/weishi", ReplyShape::single, "微视测试视频"},
    {"yunyinyue", "/video/yunyinyue", ReplyShape::single, "网易云音乐测试视频"},
    {"momo", "/video/momo", ReplyShape::single, "陌陌测试视频"},
    {"xiaoying", "/video/xiaoying", ReplyShape::single, "小影测试视频"},
    {"toutiao", "/video/toutiao", ReplyShape::download_list, "头条测试视频"},
}};

// The site served at `path`, or none.
constexpr std::optional<ServiceSite> find_service_site(std::string_view path) {
  for (const auto& site : kServiceSites) {
    if (site.path == path) return site;
  }
  return std::nullopt;
}

}  // namespace standin
