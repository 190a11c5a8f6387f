// The status line a click leaves beside the buttons: shown once the click is over, kept until
// the next click starts, in the busy text's place and without moving any control.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "app/main_window.h"
#include "app/qt_text.h"
#include "tests/support/gbk.h"

namespace {

using testing_support::gbk;

QLabel* status_label(app::MainWindow& window) {
  return window.findChild<QLabel*>(QStringLiteral("busy_status"));
}

TEST(StatusLine, StaysAfterTheClickUntilTheNextOne) {
  net::Text next_status = gbk("解析成功：1 个视频");
  bool visible_during_next = true;
  QString text_during_next;
  app::MainWindow* seen = nullptr;
  app::MainWindow window({.on_parse = [&](resolve::Window& w) { w.show_status(next_status); },
                          .on_download =
                              [&](resolve::Window&) {
                                text_during_next = status_label(*seen)->text();
                                visible_during_next = status_label(*seen)->isVisible();
                              }});
  seen = &window;
  window.show();
  QLabel* label = status_label(window);
  ASSERT_NE(label, nullptr);
  EXPECT_FALSE(label->isVisible()) << "no status before the first click";
  const QRect place = label->geometry();

  auto* parse = window.findChild<QPushButton*>(app::to_qstring(gbk("按钮1")));
  auto* download = window.findChild<QPushButton*>(app::to_qstring(gbk("按钮2")));
  ASSERT_NE(parse, nullptr);
  ASSERT_NE(download, nullptr);
  parse->click();
  EXPECT_TRUE(label->isVisible());
  EXPECT_EQ(label->text(), QStringLiteral("解析成功：1 个视频"));
  EXPECT_EQ(label->geometry(), place);

  // The next click clears it at its start; this one says nothing, so nothing stays.
  download->click();
  EXPECT_TRUE(visible_during_next) << "the busy text shows while the click runs";
  EXPECT_NE(text_during_next, QStringLiteral("解析成功：1 个视频"));
  EXPECT_FALSE(label->isVisible()) << "a click that tells nothing leaves no old status";
}

}  // namespace
