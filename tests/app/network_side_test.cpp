// The window's actions when the network module is missing from a copy: the window stays a
// window, and each click says what is wrong rather than nothing at all.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "app/main_window.h"
#include "app/network_side.h"
#include "app/qt_text.h"
#include "tests/support/gbk.h"

namespace {

using testing_support::gbk;

TEST(NetworkSide, WithoutItsModuleEachClickSaysTheProgramIsIncomplete) {
  app::NetworkSide network(QStringLiteral("vidparse_no_such_module.so"));
  app::MainWindow window(network.actions());
  window.show();
  auto* label = window.findChild<QLabel*>(QStringLiteral("busy_status"));
  ASSERT_NE(label, nullptr);
  for (const char* button : {"按钮1", "按钮2"}) {
    auto* push = window.findChild<QPushButton*>(app::to_qstring(gbk(button)));
    ASSERT_NE(push, nullptr) << button;
    push->click();
    EXPECT_TRUE(label->isVisible()) << button;
    EXPECT_EQ(label->text(), QStringLiteral("程序不完整：缺少 vidparse_network.so，无法解析或下载"))
        << button;
    EXPECT_FALSE(window.busy()) << button;
  }
  network.stop();  // nothing loaded, nothing to stop
}

}  // namespace
