// The window's fixed layout, control by control, checked against the real window.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRect>
#include <string>
#include <vector>

#include "app/html_view.h"
#include "app/main_window.h"
#include "app/picture_box.h"
#include "app/qt_text.h"
#include "resolve/hosts.h"
#include "resolve/sample_link.h"
#include "tests/app/qt_helpers.h"
#include "tests/support/gbk.h"

namespace {

using testing_support::gbk;

struct Control {
  std::string name;    // GBK
  const char* kind;    // the Qt class it is (or derives from)
  std::string parent;  // GBK; empty for the window itself
  QRect geometry;      // relative to the parent's client area
  std::string text;    // GBK; caption, button text or box content at start
};

const std::string kGroup = gbk("分组框1");

const std::vector<Control>& layout() {
  static const std::vector<Control> rows = {
      {gbk("超文本浏览框1"), "app::HtmlView", "", {552, 0, 480, 632}, ""},
      {gbk("标签7"),
       "QLabel",
       "",
       {0, 40, 552, 32},
       gbk("目前支持解析视频站：抖音、火山、快手、头条（为去水印）、微博、微视、网易云、美拍、陌陌、")},
      {gbk("标签6"), "QLabel", "", {8, 8, 536, 24}, gbk("本工具仅供娱乐，勿用其他商业用途")},
      {gbk("标签5"), "QLabel", "", {0, 296, 72, 48}, gbk("解析地址2")},
      {gbk("编辑框_解析后地址2"), "QPlainTextEdit", "", {80, 288, 472, 56}, ""},
      {gbk("按钮2"), "QPushButton", "", {456, 360, 80, 40}, gbk("下载")},
      {gbk("标签4"), "QLabel", "", {368, 552, 144, 32}, std::string(resolve::hosts::kPublisherHost)},
      {gbk("标签2"), "QLabel", "", {0, 224, 72, 48}, gbk("解析地址")},
      {gbk("编辑框_解析后地址1"), "QLineEdit", "", {80, 216, 472, 56}, ""},
      {gbk("标签1"), "QLabel", "", {8, 152, 64, 40}, gbk("网址")},
      {gbk("编辑框_网址"), "QLineEdit", "", {80, 136, 472, 64}, std::string(resolve::kSampleShareLink)},
      {gbk("按钮1"), "QPushButton", "", {360, 358, 80, 40}, gbk("解析")},
      {kGroup, "QGroupBox", "", {0, 352, 344, 280}, ""},  // no caption
      {gbk("图片框1"), "app::PictureBox", kGroup, {10, 56, 230, 224}, ""},
      {gbk("标签3"), "QLabel", kGroup, {7, 16, 321, 40}, gbk("视频名称")},
  };
  return rows;
}

// What a control shows as its fixed text or content.
QString shown_text(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text();
  if (auto* line = qobject_cast<QLineEdit*>(widget)) return line->text();
  if (auto* box = qobject_cast<QPlainTextEdit*>(widget)) return box->toPlainText();
  if (auto* group = qobject_cast<QGroupBox*>(widget)) return group->title();
  return {};
}

TEST(Layout, EveryControlHasItsKindPlaceSizeTextAndParent) {
  app::MainWindow window;
  for (const Control& row : layout()) {
    const QString name = app::to_qstring(row.name);
    auto* widget = window.findChild<QWidget*>(name);
    ASSERT_NE(widget, nullptr) << name.toStdString();
    EXPECT_TRUE(widget->inherits(row.kind))
        << name.toStdString() << " is a " << widget->metaObject()->className();
    const QWidget* expected_parent = row.parent.empty()
                                         ? static_cast<QWidget*>(&window)
                                         : window.findChild<QWidget*>(app::to_qstring(row.parent));
    EXPECT_EQ(widget->parentWidget(), expected_parent) << name.toStdString();
    EXPECT_EQ(widget->geometry(), row.geometry) << name.toStdString();
    EXPECT_EQ(shown_text(widget), app::to_qstring(row.text)) << name.toStdString();
  }
}

TEST(Layout, ControlsAreHeldInTheTableOrder) {
  app::MainWindow window;
  // The table's controls among each parent's children, in the order the parent holds them.
  auto named_children = [](const QObject* parent) {
    std::vector<std::string> names;
    for (const QObject* child : parent->children()) {
      const std::string name = app::to_text(child->objectName());
      for (const Control& row : layout()) {
        if (row.name == name) names.push_back(name);
      }
    }
    return names;
  };
  std::vector<std::string> top, in_group;
  for (const Control& row : layout())
    (row.parent.empty() ? top : in_group).push_back(row.name);
  EXPECT_EQ(named_children(&window), top);
  EXPECT_EQ(named_children(window.findChild<QGroupBox*>(app::to_qstring(kGroup))), in_group);
}

TEST(Layout, WindowHasNoTitleFixedClientSizeAndPlace) {
  app::MainWindow window;
  window.show();
  EXPECT_TRUE(window.windowTitle().isEmpty());
  // A window whose title is empty is shown under the application's display name (its name
  // when none is set): for the title bar to be empty, that is empty too.
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), QString());
  EXPECT_EQ(window.pos(), QPoint(50, 50));
  EXPECT_EQ(window.size(), QSize(1032, 632));
  EXPECT_EQ(window.minimumSize(), QSize(1032, 632));
  EXPECT_EQ(window.maximumSize(), QSize(1032, 632));
}

TEST(Layout, HtmlViewWaitsForItsFirstNavigation) {
  app::MainWindow window;
  window.show();
  auto* view = window.findChild<app::HtmlView*>();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->web_view(), nullptr);
  EXPECT_EQ(window.view_width(), 480);
  EXPECT_EQ(window.view_height(), 632);
  // The sample link is what the URL box hands to an action right after start.
  EXPECT_EQ(window.url_text(), resolve::kSampleShareLink);
  EXPECT_TRUE(net::contains(window.url_text(), "https://www.iesdouyin.com/share/video/"));
}

}  // namespace
