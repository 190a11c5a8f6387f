// The program's own exchange (resolve_link) and its two actions against the service, the
// service embedded in the test process and run as a child process, the program's host names
// routed to it as a user routes them (http_proxy), its made-up sites answering from memory.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "net/codepage.h"
#include "resolve/click.h"
#include "resolve/download_action.h"
#include "resolve/parse_action.h"
#include "resolve/places.h"
#include "service/server.h"
#include "tests/service/child_service.h"
#include "tests/service/media_origin.h"
#include "tests/service/memory_site.h"
#include "tests/support/fake_window.h"
#include "tests/support/proxy_env.h"
#include "tests/support/scoped_env.h"

namespace {

using testing_support::kStampDigits;
using testing_support::MediaOrigin;
using testing_support::saved_files;
using testing_support::stamped;

// Every TEST_P below runs once with the service as an in-process service::Server and once as the
// child program TEST_SERVICE_PROGRAM.
enum class Mode { embedded, child };

class ProgramExchange : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    // The service's own requests (the relay's) go straight to the local media host.
    direct.emplace("no_proxy", "127.0.0.1,localhost");
    if (GetParam() == Mode::embedded) {
      // Port 0 lets the system choose a free port; url() reports the address that was actually
      // bound.
      server = std::make_unique<service::Server>(testing_support::nine_memory_sites().registry,
                                                 service::ServerOptions{.host = "127.0.0.1", .port = 0});
      server->start();
      service_url = server->url();
    } else {
      child = std::make_unique<testing_support::ChildService>(
          TEST_SERVICE_PROGRAM, std::vector<std::string>{"--listen", "127.0.0.1:0", "--quiet"});
      const std::string line = child->first_line();
      ASSERT_EQ(line.rfind("listening on http://127.0.0.1:", 0), 0u) << line << child->error_output();
      service_url = line.substr(std::string("listening on ").size());
    }
    // The proxy can only be set once service_url is known. no_proxy is then written again after
    // it, and TearDown unwinds the three in reverse order.
    proxy.emplace(service_url);
    direct_again.emplace("no_proxy", "127.0.0.1,localhost");
    // A random number in the folder name keeps separate runs from sharing files.
    run_dir = std::filesystem::temp_directory_path() /
              ("vidparse-service-test-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(run_dir);
    places = {.preview_page = (run_dir / "ZERU_Flash.html").string(),
              .download_folder = (run_dir / "downloads").string()};
    // The download seams write into the run's folder and use fixed stamp digits, so saved_files
    // and stamped can rebuild the expected contents.
    seams.folder = places.download_folder;
    seams.digits = [] { return kStampDigits; };
  }

  // Tears down in reverse order of SetUp: the environment is restored newest first, the service is
  // stopped or the child terminated, and the run folder is removed.
  void TearDown() override {
    direct_again.reset();
    proxy.reset();
    if (server) server->stop();
    child.reset();
    direct.reset();
    std::error_code ignored;
    std::filesystem::remove_all(run_dir, ignored);
  }

  // The window holds GBK text, so UTF-8 literals are converted before comparing.
  static net::Text gbk(std::string_view utf8) { return net::utf8_to_gbk_text(utf8); }

  std::optional<testing_support::ScopedEnv> direct;
  std::unique_ptr<service::Server> server;
  std::unique_ptr<testing_support::ChildService> child;
  std::string service_url;
  std::optional<testing_support::ProxyEnv> proxy;
  std::optional<testing_support::ScopedEnv> direct_again;
  std::filesystem::path run_dir;
  resolve::Places places;
  resolve::DownloadSeams seams;
  testing_support::FakeWindow window;
};

TEST_P(ProgramExchange, ResolveLinkLeavesTheServicesReplyInTheDocument) {
  MediaOrigin origin(true, false);
  // The media host's port goes in the link's query, and the expected video and cover addresses are
  // on that same origin.
  const std::string media = "?media=" + std::to_string(origin.port());
  // The link sits inside share text with Chinese words on both sides, so resolve_link must find it
  // there.
  window.url = gbk("7.87 复制打开抖音，看看【作品】 https://v.douyin.com/abc/" + media + " 看看");
  resolve::Click click;
  ASSERT_EQ(resolve::resolve_link(click, window), resolve::Resolved::queried);
  EXPECT_NE(click.cookies.find("vp_session="), std::string::npos);
  EXPECT_EQ(click.document.GetText("data.text"), gbk("作品 abc"));
  EXPECT_EQ(click.document.GetText("data.video"), origin.url("/video/abc.mp4"));
  EXPECT_EQ(click.document.GetText("data.cover"), origin.url("/cover/abc.jpg"));
  EXPECT_EQ(click.document.GetText("code"), "200");
}

TEST_P(ProgramExchange, ParseShowsTitleAddressCoverAndPreview) {
  MediaOrigin origin(true, false);
  window.url = gbk("https://v.kuaishou.com/K7fmS2?media=" + std::to_string(origin.port()));
  // Parsing must set the title, put the video address in box1, show the cover's exact bytes, and
  // navigate exactly once.
  resolve::parse_action(window, places);
  EXPECT_EQ(window.title, gbk("作品 K7fmS2"));
  EXPECT_EQ(window.box1, origin.url("/video/K7fmS2.mp4"));
  EXPECT_EQ(std::string(window.picture.begin(), window.picture.end()),
            MediaOrigin::bytes_for("/cover/K7fmS2.jpg"));
  ASSERT_EQ(window.navigations.size(), 1u);
}

TEST_P(ProgramExchange, HuoshanAndToutiaoListsFillBothBoxesAndTheirCovers) {
  MediaOrigin origin(true, false);
  const std::string media = "?media=" + std::to_string(origin.port());
  // Both sites answer "many" with three videos: the first goes in box1, and the other two go in
  // box2 joined by \r\n.
  for (const std::string& link :
       {"https://share.huoshan.com/many" + media, "https://m.toutiao.com/many" + media}) {
    SCOPED_TRACE(link);
    // A fresh window for each link keeps the first link's boxes from hiding a failure on the
    // second.
    window = testing_support::FakeWindow();
    window.url = gbk(link);
    resolve::parse_action(window, places);
    EXPECT_EQ(window.title, gbk("作品 many"));
    EXPECT_EQ(window.box1, origin.url("/video/many-1.mp4"));
    EXPECT_EQ(window.box2, origin.url("/video/many-2.mp4") + "\r\n" + origin.url("/video/many-3.mp4"));
    EXPECT_EQ(std::string(window.picture.begin(), window.picture.end()),
              MediaOrigin::bytes_for("/cover/many.jpg"));
  }
}

TEST_P(ProgramExchange, DownloadSavesAVideoWhoseHostNeedsTheRefererThroughTheRelay) {
  MediaOrigin origin;  // refuses anything without the site's Referer
  window.url = gbk("https://v.douyin.com/guarded?referer=1&media=" + std::to_string(origin.port()));
  resolve::download_action(window, seams);
  EXPECT_EQ(window.title, gbk("作品 guarded"));
  // box1 holds a /relay/ address, and every request the origin saw carried kMemoryReferer, so the
  // Referer reached the guarded host through the service.
  EXPECT_NE(window.box1.find("/relay/"), std::string::npos) << window.box1;
  EXPECT_EQ(std::string(window.picture.begin(), window.picture.end()),
            MediaOrigin::bytes_for("/cover/guarded.jpg"));
  const auto files = saved_files(seams.folder);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], stamped(MediaOrigin::bytes_for("/video/guarded.mp4")));
  // Exactly one message, the success text, is shown after the single file is saved.
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_EQ(window.messages[0].text, gbk("视频已经下载成功"));
  for (const auto& seen : origin.seen())
    EXPECT_EQ(seen.referer, testing_support::kMemoryReferer) << seen.path;
}

TEST_P(ProgramExchange, DownloadSavesEveryVideoOfAHuoshanList) {
  MediaOrigin origin;
  window.url = gbk("https://share.huoshan.com/many?referer=1&media=" + std::to_string(origin.port()));
  resolve::download_action(window, seams);
  const auto files = saved_files(seams.folder);
  ASSERT_EQ(files.size(), 3u);
  std::vector<std::string> expected;
  for (int i = 1; i <= 3; ++i)
    expected.push_back(stamped(MediaOrigin::bytes_for("/video/many-" + std::to_string(i) + ".mp4")));
  std::vector<std::string> got = files;
  // The files can be saved in any order, so both lists are sorted before comparing.
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

TEST_P(ProgramExchange, ADeletedWorkLeavesTheBoxesEmptyAndSavesNothing) {
  // box1 starts filled so the test shows that a deleted work clears it; no media origin is needed.
  window.box1 = "earlier";
  window.url = gbk("https://v.douyin.com/gone");
  resolve::download_action(window, seams);
  EXPECT_EQ(window.title, "");
  EXPECT_EQ(window.box1, "");
  EXPECT_TRUE(saved_files(seams.folder).empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, ProgramExchange, ::testing::Values(Mode::embedded, Mode::child),
                         [](const auto& info) {
                           // Names each instance by its mode, so results read as .../embedded and
                           // .../child.
                           return info.param == Mode::embedded ? "embedded" : "child";
                         });

}  // namespace
