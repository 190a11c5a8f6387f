// The actions on the real window, against the stand-in service: what the boxes hold is what the
// action uses, whatever the user does meanwhile, and however long it is.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "app/main_window.h"
#include "app/qt_text.h"
#include "resolve/hosts.h"
#include "resolve/parse_action.h"
#include "resolve/places.h"
#include "resolve/sample_link.h"
#include "tests/app/qt_helpers.h"
#include "tests/support/files.h"
#include "tests/support/gbk.h"
#include "tests/support/proxy_env.h"
#include "tools/standin/media.h"
#include "tools/standin/standin_server.h"

namespace {

using namespace std::chrono_literals;
using testing_support::gbk;

class WindowActionTest : public ::testing::Test {
 protected:
  WindowActionTest() {
    service.start();
    proxy.emplace(service.proxy_url());
    places = {.preview_page = folder.filePath(QStringLiteral("ZERU_Flash.html")).toStdString(),
              .download_folder = folder.filePath(QStringLiteral("saved")).toStdString()};
  }
  ~WindowActionTest() override {
    proxy.reset();
    service.stop();
  }

  QLineEdit* url_box(app::MainWindow& window) const {
    return window.findChild<QLineEdit*>(app::to_qstring(gbk("编辑框_网址")));
  }
  QLineEdit* box1(app::MainWindow& window) const {
    return window.findChild<QLineEdit*>(app::to_qstring(gbk("编辑框_解析后地址1")));
  }
  QPlainTextEdit* box2(app::MainWindow& window) const {
    return window.findChild<QPlainTextEdit*>(app::to_qstring(gbk("编辑框_解析后地址2")));
  }
  QPushButton* parse_button(app::MainWindow& window) const {
    return window.findChild<QPushButton*>(app::to_qstring(gbk("按钮1")));
  }

  std::string preview_page() const { return testing_support::read_file(places.preview_page); }

  // The links the service was sent for `path`, in order.
  std::vector<std::string> links_sent(std::string_view path) const {
    std::vector<std::string> links;
    for (const auto& request : service.requests_to(resolve::hosts::kApiHost, path))
      links.push_back(request.verdict ? request.verdict->link : "(no verdict)");
    return links;
  }

  QTemporaryDir folder;
  standin::StandinServer service;
  std::optional<testing_support::ProxyEnv> proxy;
  resolve::Places places;
};

// One key a person types, delivered at once: its text goes where the box's cursor is.
void type_key(QWidget* box, QChar key) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, QString(key));
  QCoreApplication::sendEvent(box, &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Z, Qt::NoModifier, QString(key));
  QCoreApplication::sendEvent(box, &release);
}

TEST_F(WindowActionTest, TypingWhileRequestsRunChangesNothingTheClickUses) {
  const std::string video = service.reply("/video/douyin").videos.at(0);
  // Slow enough for the window's events to run while the cookies and the cover come.
  service.set_fault("http://" + std::string(resolve::hosts::kFrontEndHost) + "/", {.delay = 300ms});
  const std::string cover_path = "/cover/douyin/1.png";
  ASSERT_EQ(service.reply("/video/douyin").covers.at(0), standin::media_url(cover_path));
  service.set_fault(cover_path, {.delay = 300ms});
  app::MainWindow* seen = nullptr;
  // A person typing all along: a key into each box whenever a request lets the window's events
  // run (the link is read after the cookies come, address box 1 after the cover).
  QTimer typist;
  typist.setInterval(0);
  int keys = 0;
  QObject::connect(&typist, &QTimer::timeout, [&] {
    for (QWidget* box : std::initializer_list<QWidget*>{url_box(*seen), box1(*seen), box2(*seen)})
      type_key(box, QLatin1Char('z'));
    ++keys;
  });
  bool read_only = false;
  app::MainWindow window({.on_parse = [&](resolve::Window& w) {
    read_only = url_box(*seen)->isReadOnly() && box1(*seen)->isReadOnly() && box2(*seen)->isReadOnly();
    typist.start();
    resolve::parse_action(w, places);
    typist.stop();
  }});
  seen = &window;
  window.show();
  parse_button(window)->click();

  EXPECT_TRUE(read_only);
  EXPECT_GE(keys, 3) << "each of the three requests lets the window's events run";
  EXPECT_EQ(links_sent("/video/douyin"), std::vector<std::string>{std::string(resolve::kSampleShareLink)});
  EXPECT_EQ(url_box(window)->text(), app::to_qstring(resolve::kSampleShareLink));
  EXPECT_EQ(box1(window)->text(), QString::fromStdString(video));
  EXPECT_TRUE(box2(window)->toPlainText().isEmpty());
  EXPECT_NE(preview_page().find("video=" + video + "\""), std::string::npos) << preview_page();

  // Once the click has ended the boxes take typing again.
  EXPECT_FALSE(url_box(window)->isReadOnly());
  EXPECT_FALSE(box1(window)->isReadOnly());
  EXPECT_FALSE(box2(window)->isReadOnly());
  url_box(window)->setCursorPosition(0);
  type_key(url_box(window), QLatin1Char('z'));
  type_key(box2(window), QLatin1Char('z'));
  EXPECT_EQ(url_box(window)->text(), QLatin1Char('z') + app::to_qstring(resolve::kSampleShareLink));
  EXPECT_EQ(box2(window)->toPlainText(), QStringLiteral("z"));
}

TEST_F(WindowActionTest, AddressesOfAHundredThousandCharactersAreKeptWhole) {
  const std::string link = "https://v.douyin.com/" + std::string(100'000, 'a');
  const std::string video = standin::media_url("/video/" + std::string(100'000, 'v') + ".mp4");
  service.set_reply("/video/douyin", {.title = "t", .videos = {video}});
  app::MainWindow window({.on_parse = [&](resolve::Window& w) { resolve::parse_action(w, places); }});
  window.show();
  url_box(window)->setText(QString::fromStdString(link));
  EXPECT_EQ(window.url_text(), link) << "the URL box holds the link whole";

  parse_button(window)->click();

  EXPECT_EQ(links_sent("/video/douyin"), std::vector<std::string>{link})
      << "the link is signed and sent whole";
  EXPECT_EQ(window.address1(), video);
  EXPECT_NE(preview_page().find("video=" + video + "\""), std::string::npos) << "the preview has it whole";
}

}  // namespace
