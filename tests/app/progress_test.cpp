// A download's progress shows in the busy label beside the buttons: whole, without covering or
// moving any control, and back to the busy text when cleared.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QRect>
#include <QWidget>

#include "app/main_window.h"
#include "app/qt_text.h"
#include "tests/app/qt_helpers.h"
#include "tests/support/gbk.h"

namespace {

using testing_support::gbk;

// Longer than any the download shows in practice.
const net::Text kLongProgress = gbk("正在下载 12/13：1234.5 MB / 4096.0 MB");
// The busy label goes back to this text once the progress is cleared with an empty text.
const net::Text kBusyText = gbk("正在处理，请稍候");

// Only named direct children are kept, keyed by name. The group box's own children are left out.
QMap<QString, QRect> control_places(const QWidget& window) {
  QMap<QString, QRect> places;
  for (const QWidget* control : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!control->objectName().isEmpty()) places.insert(control->objectName(), control->geometry());
  }
  return places;
}

// Every check runs inside on_download, during the click, because the progress shows only while an
// action runs.
TEST(Progress, ShownBesideTheButtonsWithoutTouchingAnyControl) {
  // The action is built before the window exists. It reads the window through this pointer, which
  // is set before any click.
  app::MainWindow* seen = nullptr;
  QString shown, cleared;
  QMap<QString, QRect> during;
  bool fits = false;
  std::vector<QString> covered;
  app::MainWindow window({.on_download = [&](resolve::Window& w) {
    auto* label = seen->findChild<QLabel*>(QStringLiteral("busy_status"));
    w.show_progress(kLongProgress);
    // Events are processed first, so the label's new text is applied before it is read and
    // measured.
    w.process_events();
    shown = label->text();
    during = control_places(*seen);
    // The text is wrapped to the label's width. If its wrapped height runs past the label's
    // contents, it no longer fits.
    const QRect needed = label->fontMetrics().boundingRect(
        QRect(QPoint(), label->size()), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, shown);
    // The bounding rect was measured from the origin, so it is moved to the contents rect's corner
    // before the comparison.
    fits = label->contentsRect().contains(needed.translated(label->contentsRect().topLeft()));
    for (auto [name, place] : during.asKeyValueRange()) {
      // Any other named control whose geometry overlaps the label counts as covered.
      if (name != label->objectName() && place.intersects(label->geometry())) covered.push_back(name);
    }
    // An empty progress clears the label back to the busy text.
    w.show_progress({});
    cleared = label->text();
  }});
  seen = &window;
  window.show();
  const auto before = control_places(window);
  window.findChild<QPushButton*>(app::to_qstring(gbk("按钮2")))->click();

  EXPECT_EQ(shown, app::to_qstring(kLongProgress));
  EXPECT_TRUE(fits) << "the whole line shows";
  EXPECT_TRUE(covered.empty()) << covered.size() << " controls under the label, first "
                               << (covered.empty() ? std::string() : covered.front().toStdString());
  // Every control keeps its rectangle both while progress shows and after the click ends.
  EXPECT_EQ(during, before) << "no control moved";
  EXPECT_EQ(control_places(window), before);
  EXPECT_EQ(cleared, app::to_qstring(kBusyText));
}

}  // namespace
