// What the actions read from and write into the window, through resolve::Window, with the
// program's GBK texts on one side and what the controls show on the other.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "app/main_window.h"
#include "app/qt_text.h"
#include "tests/app/qt_helpers.h"
#include "tests/support/gbk.h"

namespace {

using testing_support::gbk;

// Object names of the controls, converted from GBK; findChild looks the widgets up by these names.
const QString kUrlBox = app::to_qstring(gbk("编辑框_网址"));
const QString kBox1 = app::to_qstring(gbk("编辑框_解析后地址1"));
const QString kBox2 = app::to_qstring(gbk("编辑框_解析后地址2"));
const QString kTitle = app::to_qstring(gbk("标签3"));

TEST(WindowBoxes, UrlBoxIsReadUntrimmedAsGbk) {
  app::MainWindow window;
  window.findChild<QLineEdit*>(kUrlBox)->setText(QString::fromUtf8("  http://v.example/视频 "));
  // url_text returns the box's text converted to GBK bytes, with leading and trailing spaces kept.
  EXPECT_EQ(window.url_text(), "  http://v.example/" + gbk("视频") + " ");
}

TEST(WindowBoxes, AddressBoxOneIsReplacedAndReadBack) {
  app::MainWindow window;
  window.set_address1("http://v.example/a.mp4#mp4");
  // The second set replaces the first rather than appending to it.
  window.set_address1("http://v.example/" + gbk("视频") + ".mp4");
  EXPECT_EQ(window.findChild<QLineEdit*>(kBox1)->text(), QString::fromUtf8("http://v.example/视频.mp4"));
  EXPECT_EQ(window.address1(), "http://v.example/" + gbk("视频") + ".mp4");
}

TEST(WindowBoxes, AddressBoxTwoAppendsAfterItsContentAndKeepsCrLfLines) {
  struct Case {
    const char* proves;
    net::Text set;
    std::vector<net::Text> appended;
    net::Text read;
    int lines;
  };
  // Each case first replaces "old\r\nlines" with `set`, then appends its pieces. For example, "a"
  // plus "\r\nb" plus "\r\nc" makes three blocks, read back joined by CR LF. An append without a
  // break extends the last line.
  const Case cases[] = {
      {"lines appended with CR LF read back joined by CR LF", "a", {"\r\nb", "\r\nc"}, "a\r\nb\r\nc", 3},
      {"an append without a line break continues the last line", "a", {"b"}, "ab", 1},
      {"appending to an empty box starts it", "", {"x"}, "x", 1},
      {"a set replaces what earlier appends left", "new", {}, "new", 1},
  };
  for (const Case& row : cases) {
    app::MainWindow window;
    window.set_address2("old\r\nlines");
    window.set_address2(row.set);
    for (const net::Text& text : row.appended)
      window.append_address2(text);
    EXPECT_EQ(window.address2(), row.read) << row.proves;
    EXPECT_EQ(window.findChild<QPlainTextEdit*>(kBox2)->document()->blockCount(), row.lines) << row.proves;
  }
}

TEST(WindowBoxes, TitleIsShownAsPlainText) {
  app::MainWindow window;
  // Markup and an ampersand must be shown literally, not rendered as rich text.
  const net::Text title = "<b>" + gbk("视频") + "</b> & more";
  window.set_title(title);
  auto* label = window.findChild<QLabel*>(kTitle);
  EXPECT_EQ(label->text(), app::to_qstring(title));
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

}  // namespace
