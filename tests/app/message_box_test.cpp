// Message boxes: answered through the window's seam in tests, and real, modal boxes without it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <vector>

#include "app/main_window.h"
#include "app/qt_text.h"
#include "tests/app/qt_helpers.h"
#include "tests/support/gbk.h"

namespace {

using testing_support::gbk;

// Both tests use this GBK text. The first appends an ASCII tail to it; the second shows it
// unchanged in a real box.
const net::Text kText = gbk("视频已经下载成功");

// With an answerer set, message_box hands the converted text and the offered buttons to it and
// returns whatever it answers, so no real box appears.
TEST(MessageBox, AnswererSeesTheShownTextAndItsAnswerIsReturned) {
  struct Case {
    const char* proves;
    resolve::Buttons buttons;
    resolve::Answer answer;
  };
  const Case cases[] = {
      {"an OK box", resolve::Buttons::ok, resolve::Answer::ok},
      {"Cancel chosen on an OK and Cancel box", resolve::Buttons::ok_cancel, resolve::Answer::cancel},
      {"OK chosen on an OK and Cancel box", resolve::Buttons::ok_cancel, resolve::Answer::ok},
  };
  for (const Case& row : cases) {
    app::MainWindow window;
    std::vector<QString> shown;
    std::vector<resolve::Buttons> offered;
    window.set_message_answerer([&](const QString& text, resolve::Buttons buttons) {
      shown.push_back(text);
      offered.push_back(buttons);
      return row.answer;
    });
    // The ASCII tail after the Chinese checks that the whole GBK text converts, line break and
    // version included. The expected value is the same text as a UTF-8 literal.
    const net::Text text = kText + "\r\n2.1";
    EXPECT_EQ(window.message_box(text, row.buttons), row.answer) << row.proves;
    // This must hold before shown[0] and offered[0] are read: one answerer call per message_box
    // call.
    ASSERT_EQ(shown.size(), 1u) << row.proves;
    EXPECT_EQ(shown[0], QString::fromUtf8("视频已经下载成功\r\n2.1")) << row.proves;
    EXPECT_EQ(offered[0], row.buttons) << row.proves;
  }
}

// Without an answerer, message_box blocks in a real modal box's event loop, and only the timer's
// ticks run until the box closes.
TEST(MessageBox, RealBoxIsModalTitledAndTellsTheButtonPressed) {
  struct Case {
    const char* proves;
    resolve::Buttons buttons;
    QMessageBox::StandardButtons offered;
    bool press_cancel;  // else OK
    bool close_box;     // closed without a button
    resolve::Answer answer;
  };
  const Case cases[] = {
      {"OK on an OK box", resolve::Buttons::ok, QMessageBox::Ok, false, false, resolve::Answer::ok},
      {"Cancel pressed", resolve::Buttons::ok_cancel, QMessageBox::Ok | QMessageBox::Cancel, true, false,
       resolve::Answer::cancel},
      {"OK pressed with Cancel offered", resolve::Buttons::ok_cancel, QMessageBox::Ok | QMessageBox::Cancel,
       false, false, resolve::Answer::ok},
      {"closing the box counts as Cancel", resolve::Buttons::ok_cancel, QMessageBox::Ok | QMessageBox::Cancel,
       false, true, resolve::Answer::cancel},
  };
  for (const Case& row : cases) {
    app::MainWindow window;
    window.show();
    QString title, text, ok_text, cancel_text;
    QMessageBox::StandardButtons buttons;
    bool modal = false;
    // The timer polls every 20 ms because message_box does not return until the box closes. Its
    // ticks run inside the box's own event loop.
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // A tick that comes before the box is up finds no modal widget and waits for the next.
      if (box == nullptr) return;
      // The timer stops first, so that no later tick acts on the box while it is closing.
      timer.stop();
      title = box->windowTitle();
      text = box->text();
      buttons = box->standardButtons();
      modal = box->isModal();
      // Every case offers OK, so its button exists. Cancel exists only on an OK and Cancel box,
      // hence the guard below.
      ok_text = box->button(QMessageBox::Ok)->text();
      if (auto* cancel = box->button(QMessageBox::Cancel)) cancel_text = cancel->text();
      if (row.close_box) {
        box->close();
      } else {
        box->button(row.press_cancel ? QMessageBox::Cancel : QMessageBox::Ok)->click();
      }
    });
    timer.start();
    EXPECT_EQ(window.message_box(kText, row.buttons), row.answer) << row.proves;
    EXPECT_EQ(title, QString::fromUtf8("信息：")) << row.proves;
    EXPECT_EQ(text, app::to_qstring(kText)) << row.proves;
    EXPECT_EQ(buttons, row.offered) << row.proves;
    EXPECT_TRUE(modal) << row.proves;
    // The buttons speak Chinese whatever the locale.
    EXPECT_EQ(ok_text, QString::fromUtf8("确定")) << row.proves;
    // Without a Cancel button, cancel_text stays empty.
    EXPECT_EQ(cancel_text, row.offered & QMessageBox::Cancel ? QString::fromUtf8("取消") : QString())
        << row.proves;
  }
}

}  // namespace
