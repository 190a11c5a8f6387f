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
