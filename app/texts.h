#pragma once
// The window's fixed texts, written once as the user reads them: control names and captions,
// the message box's title, the busy line and the update offer. The program speaks GBK, so each
// is converted once, on first use, and kept for the life of the process.

#include <string_view>

#include "net/codepage.h"
#include "net/text.h"

namespace app {

// The program's version, compared with the one the publisher names.
inline constexpr std::string_view kVersion = "2.1";

struct Texts {
  static net::Text gbk(std::string_view utf8) { return net::utf8_to_gbk_text(utf8); }

  // Control names, each the Qt object name of its control.
  net::Text html_view = gbk("超文本浏览框1");
  net::Text label1 = gbk("标签1");
  net::Text label2 = gbk("标签2");
  net::Text label3 = gbk("标签3");
  net::Text label4 = gbk("标签4");
  net::Text label5 = gbk("标签5");
  net::Text label6 = gbk("标签6");
  net::Text label7 = gbk("标签7");
  net::Text url_box = gbk("编辑框_网址");
  net::Text address_box1 = gbk("编辑框_解析后地址1");
  net::Text address_box2 = gbk("编辑框_解析后地址2");
  net::Text parse_button = gbk("按钮1");
  net::Text download_button = gbk("按钮2");
  net::Text group = gbk("分组框1");
  net::Text picture = gbk("图片框1");

  // Captions.
  net::Text supported_sites =
      gbk("目前支持解析视频站：抖音、火山、快手、头条（为去水印）、微博、微视、网易云、美拍、陌陌、");
  net::Text notice = gbk("本工具仅供娱乐，勿用其他商业用途");
  net::Text address2_caption = gbk("解析地址2");
  net::Text address_caption = gbk("解析地址");
  net::Text url_caption = gbk("网址");
  net::Text parse_caption = gbk("解析");
  net::Text download_caption = gbk("下载");
  net::Text title_caption = gbk("视频名称");

  // Message boxes: the title of every box and its two buttons.
  net::Text message_title = gbk("信息：");
  net::Text ok = gbk("确定");
  net::Text cancel = gbk("取消");

  // Beside the buttons while an action runs.
  net::Text busy = gbk("正在处理，请稍候");
  // In the status line after a click, when the network module is missing from the program's copy.
  net::Text incomplete = gbk("程序不完整：缺少 vidparse_network.so，无法解析或下载");

  // The update offer: head + the published version + tail.
  net::Text offer_head = gbk("软件当前版本：") + net::Text(kVersion) + "\r\n" + gbk("最新版本：");
  net::Text offer_tail = "\r\n" + gbk("点击确定下载最新版本");
};

// The catalogue, converted on the first call.
const Texts& texts();

}  // namespace app
