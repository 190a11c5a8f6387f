#pragma once
// The fixed texts of the actions, written once as the user reads them. The program speaks GBK,
// so each is converted once, on first use, and kept for the life of the process.
//
//   window.message_box(texts().all_saved, Buttons::ok);

#include <string_view>

#include "net/codepage.h"
#include "net/text.h"

namespace resolve {

// The preview page's file name, beside the program; plain ASCII, so no conversion.
inline constexpr std::string_view kPreviewPageName = "ZERU_Flash.html";

struct Texts {
  static net::Text gbk(std::string_view utf8) { return net::utf8_to_gbk_text(utf8); }

  // The download's end messages.
  net::Text all_saved = gbk("视频已经下载成功");
  net::Text some_failed = gbk("部分视频下载失败");
  net::Text none_saved = gbk("视频下载失败");
  // A download's progress line: "正在下载 2/3：12.5 MB / 40.0 MB".
  net::Text downloading = gbk("正在下载 ");
  net::Text progress_colon = gbk("：");
  // A parse of a link that already is a video address.
  net::Text video_address = gbk("你的连接是视频地址，请直接下载");

  // The status line a click leaves beside the buttons: what came of it.
  net::Text parsed_videos = gbk("解析成功：");  // + count + videos_unit
  net::Text videos_unit = gbk(" 个视频");
  net::Text image_post = gbk("图集：");  // + count + pictures_unit
  net::Text pictures_unit = gbk(" 张图片");
  net::Text no_video = gbk("解析服务没有给出视频地址");
  net::Text service_unreachable = gbk("连不上解析服务，或它的答复无法读取");
  net::Text failed_with_code = gbk("解析失败，代码 ");  // + the reply's code
  net::Text no_site = gbk("不支持这个链接：没有认出它属于哪个视频站");
  // The download's end messages for an image post, counting pictures.
  // "9 张图片已经全部下载成功", "部分图片下载失败：保存了 5 张，共 9 张", "图片下载失败".
  net::Text all_pictures_saved = gbk(" 张图片已经全部下载成功");
  net::Text some_pictures_failed = gbk("部分图片下载失败：保存了 ");
  net::Text pictures_of = gbk(" 张，共 ");
  net::Text pictures_end = gbk(" 张");
  net::Text no_picture_saved = gbk("图片下载失败");

  // The folder beside the program that downloads go into.
  net::Text download_folder_name = gbk("解析视频下载");

  // The preview page: the player's size goes where the two marks are, the address where
  // {video} is.
  net::Text width_mark = gbk("{宽度}");
  net::Text height_mark = gbk("{高度}");
  net::Text preview_template =
      "<html>\r\n"
      "<embed src=\"ckplayer/ckplayer.swf\" flashvars=\"video={video}\"  quality=\"high\" "
      "width=\"" +
      width_mark + "\" height=\"" + height_mark +
      "\" align=\"middle\" "
      "allowScriptAccess=\"always\" allowFullscreen=\"true\" type=\"application/x-shockwave-flash\">"
      "</embed>\r\n"
      "</html>";
};

// The catalogue, converted on the first call.
const Texts& texts();

}  // namespace resolve
