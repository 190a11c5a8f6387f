// How the program reaches a parse service without any set-up: VIDPARSE_SERVICE read, and the
// program's own exchange and both actions routed to the service by connect-to entries, the
// service embedded in the test process (as the window program embeds it) or run as a child
// (a running vidparse-service named by its address). The user's proxy stays in place: the
// program's requests to the service go around it, everything else (the media host, and the
// service's own requests) still goes through it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "net/codepage.h"
#include "net/fetch.h"
#include "net/web_request.h"
#include "resolve/click.h"
#include "resolve/download_action.h"
#include "resolve/parse_action.h"
#include "resolve/places.h"
#include "resolve/service_route.h"
#include "service/server.h"
#include "tests/service/child_service.h"
#include "tests/service/media_origin.h"
#include "tests/service/memory_site.h"
#include "tests/support/fake_window.h"
#include "tests/support/local_server.h"
#include "tests/support/scoped_env.h"

namespace {

using resolve::ServiceMode;
using testing_support::kStampDigits;
using testing_support::MediaOrigin;
using testing_support::saved_files;
using testing_support::stamped;

// One row of the variable table: the value (nullptr stands for the variable being unset), the
// mode, host and port it should read as, and whether it should be read without a complaint; rows
// without an address expect an empty host and port 80.
struct ChoiceCase {
  const char* value;
  ServiceMode mode;
  std::string host;
  int port;
  bool understood;
};

// Every rejected value falls back to the embedded service with an empty host and port 80, so a bad
// setting still leaves the program working, and its complaint must quote the value it rejected.
TEST(ServiceChoice, ReadsTheVariable) {
  const std::vector<ChoiceCase> cases = {
      {nullptr, ServiceMode::embedded, "", 80, true},
      {"", ServiceMode::embedded, "", 80, true},
      {"embedded", ServiceMode::embedded, "", 80, true},
      {"builtin", ServiceMode::builtin, "", 80, true},
      {"http://127.0.0.1:8080", ServiceMode::address, "127.0.0.1", 8080, true},
      {"http://parse.lan", ServiceMode::address, "parse.lan", 80, true},
      {"http://parse.lan:9000/", ServiceMode::address, "parse.lan", 9000, true},
      {"http://[::1]:8080", ServiceMode::address, "[::1]", 8080, true},
      {"Embedded", ServiceMode::embedded, "", 80, false},
      {"https://parse.lan", ServiceMode::embedded, "", 80, false},
      {"http://", ServiceMode::embedded, "", 80, false},
      {"http://parse.lan:0", ServiceMode::embedded, "", 80, false},
      {"http://parse.lan:65536", ServiceMode::embedded, "", 80, false},
      {"http://parse.lan:80x", ServiceMode::embedded, "", 80, false},
      {"http://parse lan", ServiceMode::embedded, "", 80, false},
      {"http://parse.lan/api", ServiceMode::embedded, "", 80, false},
      {"http://user@parse.lan", ServiceMode::embedded, "", 80, false},
      {"http://[::1", ServiceMode::embedded, "", 80, false},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    const resolve::ServiceChoice choice = resolve::read_service_choice(c.value);
    EXPECT_EQ(choice.mode, c.mode);
    EXPECT_EQ(choice.address.host, c.host);
    EXPECT_EQ(choice.address.port, c.port);
    EXPECT_EQ(choice.complaint.empty(), c.understood) << choice.complaint;
    // Only rows marked not understood reach this find, and none of them has a null value, so
    // `c.value` is never null here.
    if (!c.understood) {
      EXPECT_NE(choice.complaint.find(c.value), std::string::npos);
    }
  }
}

TEST(ServiceChoice, RoutesBothHostNamesAndTheServicesOwnAddress) {
  EXPECT_EQ(resolve::service_connect_to({.host = "127.0.0.1", .port = 4711}),
            (std::vector<std::string>{"api.parse-service.example:80:127.0.0.1:4711",
                                      "www.parse-service.example:80:127.0.0.1:4711",
                                      "127.0.0.1:4711:127.0.0.1:4711"}));
}

// The user's proxy: forwards plain HTTP requests (GET, HEAD, ranges) and remembers each target.
class ForwardingProxy {
 public:
  // Each GET target is recorded under the mutex before it is forwarded, so `targets()` shows the
  // request even when forwarding fails.
  ForwardingProxy() {
    server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        targets_.push_back(req.target);
      }
      // The whole body, always: the library answers a HEAD and cuts a Range out of it itself.
      net::Request ahead{.url = req.target};
      // SetUp points http_proxy at this proxy, so a forwarded fetch that used the proxy settings
      // would come back here again; `none` sends it straight to the host.
      ahead.proxy_mode = net::ProxyMode::none;
      // Only these two headers go on; MediaOrigin refuses requests that lack the site's Referer,
      // so dropping it would turn the guarded download into a 403.
      for (const char* name : {"Referer", "User-Agent"}) {
        if (req.has_header(name)) ahead.headers.push_back({name, req.get_header_value(name)});
      }
      const net::Response back = net::fetch(ahead);
      // A failed fetch is reported to the client as 502.
      res.status = back ? back.status : 502;
      if (!back.header("Accept-Ranges").empty())
        res.set_header("Accept-Ranges", std::string(back.header("Accept-Ranges")));
      res.set_content(back.body, std::string(back.header("Content-Type")).c_str());
    });
    server_.start();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  std::vector<std::string> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }
  // A substring match over every target seen so far, e.g. "parse-service.example" matches any URL
  // on either built-in name.
  bool saw(const std::string& part) const {
    const auto all = targets();
    return std::any_of(all.begin(), all.end(),
                       [&](const std::string& t) { return t.find(part) != std::string::npos; });
  }

 private:
  testing_support::LocalServer server_;
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
};

enum class Mode { embedded, address };

class RoutedService : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    // The proxy variables are set before the service is chosen, so both the program and a child
    // service see them; `no_proxy` is emptied so no host escapes the proxy because of the
    // environment.
    http_proxy.emplace("http_proxy", proxy.url());
    no_proxy.emplace("no_proxy", "");
    if (GetParam() == Mode::embedded) {
      resolve::use_service({}, [this]() -> std::optional<resolve::ServiceAddress> {
        ++starts;
        server = std::make_unique<service::Server>(
            testing_support::nine_memory_sites().registry,
            service::ServerOptions{.host = "127.0.0.1", .port = 0, .relay_at_listen_address = true});
        server->start();
        return resolve::ServiceAddress{.host = "127.0.0.1", .port = server->port()};
      });
    } else {
      // The child inherits the proxy: its relay's requests go through it as well.
      child = std::make_unique<testing_support::ChildService>(
          TEST_SERVICE_PROGRAM, std::vector<std::string>{"--listen", "127.0.0.1:0", "--quiet"});
      const std::string line = child->first_line();
      ASSERT_EQ(line.rfind("listening on http://127.0.0.1:", 0), 0u) << line << child->error_output();
      address_url = line.substr(std::string("listening on ").size());
      const resolve::ServiceChoice choice = resolve::read_service_choice(address_url.c_str());
      ASSERT_EQ(choice.mode, ServiceMode::address) << line;
      resolve::use_service(choice);
    }
    // A fresh randomly named directory per test, so saved files from other tests or earlier runs
    // never count in `saved_files`.
    run_dir = std::filesystem::temp_directory_path() /
              ("vidparse-route-test-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(run_dir);
    places = {.preview_page = (run_dir / "ZERU_Flash.html").string(),
              .download_folder = (run_dir / "downloads").string()};
    seams.folder = places.download_folder;
    // Fixed stamp digits make the saved file equal to `stamped(...)` of the origin's bytes.
    seams.digits = [] { return kStampDigits; };
  }

  // The service is forgotten first, so the routes are gone before the server stops or the child
  // exits; the proxy variables are restored last, after everything that could read them has ended.
  void TearDown() override {
    resolve::forget_service();
    if (server) server->stop();
    child.reset();
    no_proxy.reset();
    http_proxy.reset();
    std::error_code ignored;
    std::filesystem::remove_all(run_dir, ignored);
  }

  static net::Text gbk(std::string_view utf8) { return net::utf8_to_gbk_text(utf8); }

  ForwardingProxy proxy;
  std::optional<testing_support::ScopedEnv> http_proxy;
  std::optional<testing_support::ScopedEnv> no_proxy;
  int starts = 0;
  std::unique_ptr<service::Server> server;
  std::unique_ptr<testing_support::ChildService> child;
  std::string address_url;  // the child's, in address mode
  std::filesystem::path run_dir;
  resolve::Places places;
  resolve::DownloadSeams seams;
  testing_support::FakeWindow window;
};

TEST_P(RoutedService, ResolveLinkReachesTheServiceAroundTheProxy) {
  // The routes and the embedded server must both wait for the first click.
  EXPECT_EQ(starts, 0);  // nothing starts before a click needs it
  EXPECT_TRUE(net::program_routes().empty());
  window.url = gbk("7.87 复制打开抖音，看看【作品】 https://v.douyin.com/abc/?media=9 看看");
  resolve::Click click;
  ASSERT_EQ(resolve::resolve_link(click, window), resolve::Resolved::queried);
  EXPECT_NE(click.cookies.find("vp_session="), std::string::npos);
  EXPECT_EQ(click.document.GetText("code"), "200");
  // The memory site titles a work "作品 " followed by the last path segment of the link, here "abc".
  EXPECT_EQ(click.document.GetText("data.text"), gbk("作品 abc"));
  EXPECT_EQ(click.document.GetText("data.video"), "http://127.0.0.1:9/video/abc.mp4");
  EXPECT_FALSE(proxy.saw("parse-service.example")) << ::testing::PrintToString(proxy.targets());

  resolve::Click second;
  window.url = gbk("https://v.kuaishou.com/K7fmS2?media=9");
  ASSERT_EQ(resolve::resolve_link(second, window), resolve::Resolved::queried);
  EXPECT_EQ(second.document.GetText("data.text"), gbk("作品 K7fmS2"));
  // A second click reuses the server the first one started; in address mode the child was already
  // running and `starts` stays 0.
  if (GetParam() == Mode::embedded) {
    EXPECT_EQ(starts, 1);
  }
  // Neither click fetched any media, so nothing at all should have gone through the proxy.
  EXPECT_TRUE(proxy.targets().empty()) << ::testing::PrintToString(proxy.targets());
}

TEST_P(RoutedService, ParseShowsTheCoverFetchedThroughTheUsersProxy) {
  MediaOrigin origin(true, false);
  // `media=` carries the origin's port, so the video and cover point at this MediaOrigin.
  window.url = gbk("https://v.kuaishou.com/K7fmS2?media=" + std::to_string(origin.port()));
  resolve::parse_action(window, places);
  EXPECT_EQ(window.title, gbk("作品 K7fmS2"));
  EXPECT_EQ(window.box1, origin.url("/video/K7fmS2.mp4"));
  EXPECT_EQ(std::string(window.picture.begin(), window.picture.end()),
            MediaOrigin::bytes_for("/cover/K7fmS2.jpg"));
  // The media host is not the service's: its request keeps the user's proxy.
  EXPECT_TRUE(proxy.saw(origin.url("/cover/K7fmS2.jpg"))) << ::testing::PrintToString(proxy.targets());
  EXPECT_FALSE(proxy.saw("parse-service.example"));
}

// The service's relay fetches the guarded video with the site's Referer; the program downloads it
// from the relay directly, while the relay's own request to the origin still goes through the
// proxy.
TEST_P(RoutedService, DownloadThroughTheRelayGoesAroundTheProxyAndTheRelaysRequestThroughIt) {
  MediaOrigin origin;  // refuses anything without the site's Referer
  window.url = gbk("https://v.douyin.com/guarded?referer=1&media=" + std::to_string(origin.port()));
  resolve::download_action(window, seams);
  EXPECT_EQ(window.title, gbk("作品 guarded"));
  ASSERT_NE(window.box1.find("/relay/"), std::string::npos) << window.box1;
  // The web view knows nothing of connect-to entries: the address names the service itself, in
  // address mode too (the program came under its built-in names, which no resolver answers).
  const std::string service_url = server ? server->url() : address_url;
  // rfind at position 0 checks that box1 begins with the service's own URL followed by "/relay/".
  EXPECT_EQ(window.box1.rfind(service_url + "/relay/", 0), 0u) << window.box1;
  const auto files = saved_files(seams.folder);
  // Exactly one saved file: the download must neither fail nor be saved twice.
  ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(proxy.targets()) << window.box1;
  EXPECT_EQ(files[0], stamped(MediaOrigin::bytes_for("/video/guarded.mp4")));
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_EQ(window.messages[0].text, gbk("视频已经下载成功"));
  EXPECT_FALSE(proxy.saw("/relay/")) << ::testing::PrintToString(proxy.targets());
  EXPECT_FALSE(proxy.saw("parse-service.example"));
  EXPECT_TRUE(proxy.saw(origin.url("/video/guarded.mp4"))) << ::testing::PrintToString(proxy.targets());
}

TEST_P(RoutedService, ADeletedWorkLeavesTheBoxesEmptyAndSavesNothing) {
  // The earlier value in box1 must be cleared, not left standing, when the site reports the work
  // as gone.
  window.box1 = "earlier";
  window.url = gbk("https://v.douyin.com/gone");
  resolve::download_action(window, seams);
  EXPECT_EQ(window.title, "");
  EXPECT_EQ(window.box1, "");
  EXPECT_TRUE(saved_files(seams.folder).empty());
}

// The names become the test-name suffixes "embedded" and "address".
INSTANTIATE_TEST_SUITE_P(Modes, RoutedService, ::testing::Values(Mode::embedded, Mode::address),
                         [](const auto& info) {
                           return info.param == Mode::embedded ? "embedded" : "address";
                         });

// The first start returns nothing, so no routes are installed; the second call asks the starter
// again and succeeds; the third finds the service running and asks no more, so `asked` stays 2.
// The three routes are the entries from `service_connect_to`, and `forget_service` removes them
// all.
TEST(EmbeddedStart, AFailedStartIsTriedAgainOnTheNextClick) {
  int asked = 0;
  std::unique_ptr<service::Server> server;
  resolve::use_service({}, [&]() -> std::optional<resolve::ServiceAddress> {
    if (++asked == 1) return std::nullopt;
    server = std::make_unique<service::Server>(testing_support::nine_memory_sites().registry,
                                               service::ServerOptions{.host = "127.0.0.1", .port = 0});
    server->start();
    return resolve::ServiceAddress{.host = "127.0.0.1", .port = server->port()};
  });
  resolve::prepare_service_route();
  EXPECT_TRUE(net::program_routes().empty());
  resolve::prepare_service_route();
  resolve::prepare_service_route();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(net::program_routes().size(), 3u);
  resolve::forget_service();
  EXPECT_TRUE(net::program_routes().empty());
  server->stop();
}

}  // namespace
