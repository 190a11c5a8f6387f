#include "app/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>
#include <limits>
#include <map>
#include <vector>

#include "app/html_view.h"
#include "app/picture_box.h"
#include "app/qt_text.h"
#include "app/texts.h"
#include "resolve/hosts.h"
#include "resolve/sample_link.h"

namespace app {
namespace {

constexpr int kClientWidth = 1032;
constexpr int kClientHeight = 632;

enum class Kind { html_view, label, line_edit, text_box, button, group, picture };

struct ControlRow {
  net::Text name{};
  Kind kind = Kind::label;
  QRect rect{};         // in the parent's client area
  net::Text caption{};  // a label's or button's text, a line edit's content at start
  net::Text parent{};   // empty: the window itself
};

// The window's controls, in the window's order of them.
const std::vector<ControlRow>& control_table() {
  const Texts& t = texts();
  static const std::vector<ControlRow> rows = {
      {t.html_view, Kind::html_view, {552, 0, 480, 632}},
      {t.label7, Kind::label, {0, 40, 552, 32}, t.supported_sites},
      {t.label6, Kind::label, {8, 8, 536, 24}, t.notice},
      {t.label5, Kind::label, {0, 296, 72, 48}, t.address2_caption},
      {t.address_box2, Kind::text_box, {80, 288, 472, 56}},
      {t.download_button, Kind::button, {456, 360, 80, 40}, t.download_caption},
      {t.label4, Kind::label, {368, 552, 144, 32}, net::Text(resolve::hosts::kPublisherHost)},
      {t.label2, Kind::label, {0, 224, 72, 48}, t.address_caption},
      {t.address_box1, Kind::line_edit, {80, 216, 472, 56}},
      {t.label1, Kind::label, {8, 152, 64, 40}, t.url_caption},
      {t.url_box, Kind::line_edit, {80, 136, 472, 64}, net::Text(resolve::kSampleShareLink)},
      {t.parse_button, Kind::button, {360, 358, 80, 40}, t.parse_caption},
      {t.group, Kind::group, {0, 352, 344, 280}},
      {t.picture, Kind::picture, {10, 56, 230, 224}, {}, t.group},
      {t.label3, Kind::label, {7, 16, 321, 40}, t.title_caption, t.group},
  };
  return rows;
}

QWidget* make_control(const ControlRow& row, QWidget* parent) {
  const QString caption = to_qstring(row.caption);
  QWidget* control = nullptr;
  switch (row.kind) {
    case Kind::html_view:
      control = new HtmlView(parent);
      break;
    case Kind::label: {
      auto* label = new QLabel(parent);
      // Titles come from outside: shown as they are, never read as markup.
      label->setTextFormat(Qt::PlainText);
      label->setWordWrap(true);
      label->setText(caption);
      control = label;
      break;
    }
    case Kind::line_edit: {
      auto* line = new QLineEdit(parent);
      // A link or an address may be far longer than a line edit takes by default (32767).
      line->setMaxLength(std::numeric_limits<int>::max());
      line->setText(caption);
      line->setCursorPosition(0);
      control = line;
      break;
    }
    case Kind::text_box: {
      auto* box = new QPlainTextEdit(parent);
      box->setLineWrapMode(QPlainTextEdit::NoWrap);  // one address a line
      control = box;
      break;
    }
    case Kind::button:
      control = new QPushButton(caption, parent);
      break;
    case Kind::group:
      control = new QGroupBox(parent);
      break;
    case Kind::picture:
      control = new PictureBox(parent);
      break;
  }
  control->setObjectName(to_qstring(row.name));
  control->setGeometry(row.rect);
  return control;
}

}  // namespace

MainWindow::MainWindow(WindowActions actions) : actions_(std::move(actions)) {
  setWindowTitle(QString());
  setFixedSize(kClientWidth, kClientHeight);
  move(50, 50);

  std::map<net::Text, QWidget*> made;
  for (const ControlRow& row : control_table())
    made[row.name] = make_control(row, row.parent.empty() ? this : made.at(row.parent));
  const Texts& t = texts();
  html_view_ = qobject_cast<HtmlView*>(made.at(t.html_view));
  url_box_ = qobject_cast<QLineEdit*>(made.at(t.url_box));
  address_box1_ = qobject_cast<QLineEdit*>(made.at(t.address_box1));
  address_box2_ = qobject_cast<QPlainTextEdit*>(made.at(t.address_box2));
  parse_button_ = qobject_cast<QPushButton*>(made.at(t.parse_button));
  download_button_ = qobject_cast<QPushButton*>(made.at(t.download_button));
  group_ = qobject_cast<QGroupBox*>(made.at(t.group));
  picture_ = qobject_cast<PictureBox*>(made.at(t.picture));
  title_label_ = qobject_cast<QLabel*>(made.at(t.label3));

  // Beside the buttons, where the layout leaves room: the busy text and progress while an action
  // runs, then what it came to until the next click. Two
  // lines high, so a download's progress fits without reaching into any control.
  busy_label_ = new QLabel(to_qstring(t.busy), this);
  busy_label_->setObjectName(QStringLiteral("busy_status"));
  busy_label_->setGeometry(352, 408, 192, 48);
  busy_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  busy_label_->setWordWrap(true);
  busy_label_->hide();

  connect(parse_button_, &QPushButton::clicked, this, [this] { run_action(actions_.on_parse); });
  connect(download_button_, &QPushButton::clicked, this, [this] { run_action(actions_.on_download); });
}

MainWindow::~MainWindow() = default;

void MainWindow::run_action(const Action& action) {
  if (busy_ || !action) return;
  set_busy(true);
  struct Done {
    MainWindow* window;
    ~Done() {
      window->set_busy(false);
      if (window->close_pending_) {
        window->close_pending_ = false;
        window->close();
      }
    }
  } done{this};
  action(*this);
}

void MainWindow::set_busy(bool busy) {
  busy_ = busy;
  parse_button_->setEnabled(!busy);
  download_button_->setEnabled(!busy);
  // The window keeps painting while requests run, so typing would reach the boxes and change
  // what the action signs, sends or previews; it reads them later than the click.
  url_box_->setReadOnly(busy);
  address_box1_->setReadOnly(busy);
  address_box2_->setReadOnly(busy);
  // A click's status stays until the next click starts.
  if (busy) status_.clear();
  busy_label_->setVisible(busy || !status_.empty());
  if (!busy) busy_label_->setText(to_qstring(status_));
  if (busy) {
    busy_label_->setText(to_qstring(texts().busy));
    setCursor(Qt::WaitCursor);
    // The action holds the loop from here on; show the change before it starts.
    repaint();
  } else {
    unsetCursor();
  }
}

net::Text MainWindow::url_text() {
  return to_text(url_box_->text());
}

net::Text MainWindow::address1() {
  return to_text(address_box1_->text());
}

void MainWindow::set_address1(const net::Text& text) {
  address_box1_->setText(to_qstring(text));
}

net::Text MainWindow::address2() {
  // The box keeps lines apart by itself; the program joins them with CR LF.
  return to_text(address_box2_->toPlainText().replace(QLatin1Char('\n'), QLatin1String("\r\n")));
}

void MainWindow::set_address2(const net::Text& text) {
  address_box2_->setPlainText(to_qstring(text));
}

void MainWindow::append_address2(const net::Text& text) {
  QTextCursor cursor(address_box2_->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(to_qstring(text));
}

void MainWindow::set_title(const net::Text& text) {
  title_label_->setText(to_qstring(text));
}

void MainWindow::set_picture(const net::Bytes& image) {
  picture_->set_image_bytes(
      QByteArray(reinterpret_cast<const char*>(image.data()), static_cast<qsizetype>(image.size())));
}

int MainWindow::view_width() {
  return html_view_->width();
}

int MainWindow::view_height() {
  return html_view_->height();
}

void MainWindow::navigate_view(const std::string& path) {
  html_view_->navigate(QUrl::fromLocalFile(QString::fromStdString(path)));
}

resolve::Answer MainWindow::message_box(const net::Text& text, resolve::Buttons buttons) {
  if (answerer_) return answerer_(to_qstring(text), buttons);
  const bool with_cancel = buttons == resolve::Buttons::ok_cancel;
  QMessageBox box(QMessageBox::Information, to_qstring(texts().message_title), to_qstring(text),
                  with_cancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, this);
  // The window speaks Chinese whatever the user's locale, its buttons too.
  box.button(QMessageBox::Ok)->setText(to_qstring(texts().ok));
  if (with_cancel) box.button(QMessageBox::Cancel)->setText(to_qstring(texts().cancel));
  // Closing the box counts as Cancel where there is one.
  return box.exec() == QMessageBox::Ok ? resolve::Answer::ok : resolve::Answer::cancel;
}

void MainWindow::show_progress(const net::Text& text) {
  busy_label_->setText(to_qstring(text.empty() ? texts().busy : text));
}

void MainWindow::show_status(const net::Text& text) {
  status_ = text;
}

void MainWindow::process_events() {
  QCoreApplication::processEvents();
}

void MainWindow::wait_ms(int ms) {
  if (ms <= 0) {
    process_events();
    return;
  }
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

void MainWindow::request_close() {
  close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (busy_) {
    close_pending_ = true;
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (created_) return;
  created_ = true;
  // Queued, so the step runs inside the message loop: it may close the window at once.
  QMetaObject::invokeMethod(
      this, [this] { run_action(actions_.on_created); }, Qt::QueuedConnection);
}

}  // namespace app
