// The catalogues' texts reach the window and the user as GBK bytes; a few are pinned here byte
// for byte, so a wrong source encoding or a changed conversion shows at once.
#include <gtest/gtest.h>

#include <string>

#include "app/texts.h"
#include "resolve/texts.h"

namespace {

TEST(Texts, CatalogueEntriesAreTheseGbkBytes) {
  struct Case {
    const char* entry;
    net::Text text;
    std::string bytes;
  };
  const app::Texts& window = app::texts();
  const resolve::Texts& actions = resolve::texts();
  const Case cases[] = {
      {"视频已经下载成功", actions.all_saved,
       "\xCA\xD3\xC6\xB5\xD2\xD1\xBE\xAD\xCF\xC2\xD4\xD8\xB3\xC9\xB9\xA6"},
      {"解析视频下载", actions.download_folder_name, "\xBD\xE2\xCE\xF6\xCA\xD3\xC6\xB5\xCF\xC2\xD4\xD8"},
      {"{宽度}", actions.width_mark, "{\xBF\xED\xB6\xC8}"},
      {"编辑框_网址", window.url_box, "\xB1\xE0\xBC\xAD\xBF\xF2_\xCD\xF8\xD6\xB7"},
      {"标签7", window.label7,
       "\xB1\xEA\xC7\xA9"
       "7"},
      {"信息：", window.message_title, "\xD0\xC5\xCF\xA2\xA3\xBA"},
      {"正在处理，请稍候", window.busy, "\xD5\xFD\xD4\xDA\xB4\xA6\xC0\xED\xA3\xAC\xC7\xEB\xC9\xD4\xBA\xF2"},
      {"确定 / 取消", window.ok + "/" + window.cancel, "\xC8\xB7\xB6\xA8/\xC8\xA1\xCF\xFB"},
      {"the offer's head, with the version", window.offer_head,
       "\xC8\xED\xBC\xFE\xB5\xB1\xC7\xB0\xB0\xE6\xB1\xBE\xA3\xBA"
       "2.1\r\n"
       "\xD7\xEE\xD0\xC2\xB0\xE6\xB1\xBE\xA3\xBA"},
  };
  for (const Case& row : cases)
    EXPECT_EQ(row.text, row.bytes) << row.entry;
}

}  // namespace
