#include "app/update_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "resolve/hosts.h"
#include "tests/support/fake_window.h"
#include "tests/support/gbk.h"
#include "tests/support/network_faults.h"
#include "tests/support/proxy_env.h"
#include "tools/standin/standin_server.h"

namespace app {
namespace {

using resolve::Answer;
using resolve::Buttons;
using testing_support::gbk;

const std::string kPublisher(resolve::hosts::kPublisherHost);
// The address the fixture publishes, and the one an OK answer is expected to hand to open_address
// unchanged.
constexpr const char* kRelease = "http://www.publisher.example/ruanjian/vidparse-2.2.zip";

// Expected offer text: the program's fixed GBK parts around `latest` as raw bytes, so a published
// "2.1\r\n" puts its line break inside the message.
net::Text offer_for(const std::string& latest) {
  return gbk("软件当前版本：2.1\r\n最新版本：") + latest + gbk("\r\n点击确定下载最新版本");
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  UpdateCheckTest() {
    service.start();
    proxy.emplace(service.proxy_url());
    service.set_publisher_file(standin::kDownloadAddressPath, kRelease);
  }
  // Undoes the constructor in reverse: the proxy setting goes before the service it names stops.
  ~UpdateCheckTest() override {
    proxy.reset();
    service.stop();
  }

  // Runs the check against the fake window, recording each address the code asks to open instead
  // of opening it.
  void check() {
    check_for_update(window,
                     {.open_address = [this](const net::Text& address) { opened.push_back(address); }});
  }

  standin::StandinServer service;
  // Optional so the destructor can drop it before stopping the service.
  std::optional<testing_support::ProxyEnv> proxy;
  testing_support::FakeWindow window;
  std::vector<net::Text> opened;
};

TEST_F(UpdateCheckTest, TheSameVersionLetsTheProgramRun) {
  // The same text as the current version in the offer, so no offer is made. A single recorded
  // request shows that only the version file was fetched.
  service.set_publisher_file(standin::kVersionPath, "2.1");
  check();
  EXPECT_TRUE(window.messages.empty());
  EXPECT_EQ(window.close_requests, 0);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(service.requests_to(kPublisher).size(), 1u) << "the address file is not fetched";
}

TEST_F(UpdateCheckTest, AnotherVersionIsOfferedAndEitherButtonCloses) {
  struct Case {
    const char* what_it_proves;
    std::string published;
    Answer answer;
    std::vector<net::Text> opened;
  };
  // The comparison is exact on the published bytes: a trailing CR LF or space, or an older
  // version, each count as another version. Only OK opens the release address, yet both answers
  // end in exactly one close request.
  const Case cases[] = {
      {"OK opens the release's address", "2.2", Answer::ok, {kRelease}},
      {"Cancel opens nothing", "2.2", Answer::cancel, {}},
      {"a line break after 2.1 is another version", "2.1\r\n", Answer::cancel, {}},
      {"so is a space", "2.1 ", Answer::ok, {kRelease}},
      {"an older version too", "2.0", Answer::ok, {kRelease}},
  };
  for (const auto& c : cases) {
    // The fixture is shared by all cases, so the window's messages, answers and close count and
    // the opened list are reset each time.
    window = {};
    opened.clear();
    service.set_publisher_file(standin::kVersionPath, c.published);
    window.answers = {c.answer};
    check();
    ASSERT_EQ(window.messages.size(), 1u) << c.what_it_proves;
    EXPECT_EQ(window.messages[0].text, offer_for(c.published)) << c.what_it_proves;
    EXPECT_EQ(window.messages[0].buttons, Buttons::ok_cancel) << c.what_it_proves;
    EXPECT_EQ(opened, c.opened) << c.what_it_proves;
    EXPECT_EQ(window.close_requests, 1) << c.what_it_proves;
  }
}

TEST_F(UpdateCheckTest, NoVersionFileMeansNoOfferAndTheWindowStays) {
  struct Case {
    const char* what_it_proves;
    std::optional<standin::Fault> fault;
    std::string published;
    bool unreachable;
  };
  // An error status, an empty body, a body cut short and an unreachable publisher all count as no
  // version. None of them may show a message, close the window or open anything.
  const Case cases[] = {
      {"status 404", standin::Fault{.status = 404}, "2.1", false},
      {"status 500", standin::Fault{.status = 500}, "2.1", false},
      {"an empty body", std::nullopt, "", false},
      {"the body cut short", standin::Fault{.cut_after = 1}, "9.9.9", false},
      {"the publisher unreachable", std::nullopt, "2.2", true},
  };
  for (const auto& c : cases) {
    window = {};
    // Drops the previous case's fault so it cannot affect this one.
    service.clear_faults();
    if (c.fault) service.set_fault("http://" + kPublisher + std::string(standin::kVersionPath), *c.fault);
    service.set_publisher_file(standin::kVersionPath, c.published);
    std::optional<testing_support::ProxyEnv> nowhere;
    // For the unreachable case, a second proxy setting names a port where nothing listens. It
    // lives only until the end of this iteration.
    if (c.unreachable) nowhere.emplace("http://127.0.0.1:" + std::to_string(testing_support::closed_port()));
    check();
    EXPECT_TRUE(window.messages.empty()) << c.what_it_proves;
    EXPECT_EQ(window.close_requests, 0) << c.what_it_proves;
    EXPECT_TRUE(opened.empty()) << c.what_it_proves;
  }
}

TEST_F(UpdateCheckTest, AnAddressFileThatCannotBeFetchedOpensNothingButStillCloses) {
  service.set_publisher_file(standin::kVersionPath, "2.2");
  // Only the address file fails; the version differs, so the offer is still shown.
  service.set_fault("http://" + kPublisher + std::string(standin::kDownloadAddressPath), {.status = 404});
  check();
  EXPECT_EQ(window.messages.size(), 1u);
  // An error page's body must not be taken for the release address, though the window still closes
  // once.
  EXPECT_TRUE(opened.empty()) << "an error page is no address";
  EXPECT_EQ(window.close_requests, 1);
}

// Text files end in a line break; it is no part of the address (it would go out as %0D%0A).
TEST_F(UpdateCheckTest, TheAddressIsOpenedWithoutTheBlanksAndLineBreaksAroundIt) {
  struct Case {
    const char* what_it_proves;
    std::string file;
    std::vector<net::Text> opened;
  };
  const std::string release(kRelease);
  // Blanks, tabs, CR and LF are trimmed from both ends while inner spaces stay. A file of only
  // line breaks trims to nothing and opens nothing, but the window still closes.
  const Case cases[] = {
      {"a CR LF line end", release + "\r\n", {kRelease}},
      {"an LF line end", release + "\n", {kRelease}},
      {"blanks and line breaks on both sides", " \t\r\n" + release + " \t\n\n", {kRelease}},
      {"blanks inside stay", release + "?a b\r\n", {release + "?a b"}},
      {"nothing but line breaks opens nothing", "\r\n\r\n", {}},
  };
  for (const auto& c : cases) {
    window = {};
    opened.clear();
    // Version 2.2 guarantees an offer, and OK makes the code fetch the address file.
    service.set_publisher_file(standin::kVersionPath, "2.2");
    service.set_publisher_file(standin::kDownloadAddressPath, c.file);
    window.answers = {Answer::ok};
    check();
    EXPECT_EQ(opened, c.opened) << c.what_it_proves;
    EXPECT_EQ(window.close_requests, 1) << c.what_it_proves;
  }
}

TEST_F(UpdateCheckTest, BothFilesComeByAPlainHttp10GetWithOnlyAccept) {
  service.set_publisher_file(standin::kVersionPath, "2.2");
  window.answers = {Answer::ok};
  check();
  // In fetch order: the version file first, then the address file.
  const auto requests = service.requests_to(kPublisher);
  ASSERT_EQ(requests.size(), 2u);
  const char* paths[] = {"/ruanjian/sp/banben.txt", "/ruanjian/xzdz.txt"};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& request = requests[i];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, paths[i]);
    EXPECT_EQ(request.version, "HTTP/1.0");
    EXPECT_EQ(request.header("Accept"), "*/*");
    std::vector<std::string> names;
    for (const auto& line : request.header_lines) {
      // The stand-in is the proxy here: what is meant for the proxy alone is not the request's.
      const std::string name = line.substr(0, line.find(':'));
      // The lines left must be exactly Host and Accept, in that order.
      if (name != "Proxy-Connection") names.push_back(name);
    }
    // Host is how the request names its server; nothing else goes with it.
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "Accept"}))
        << ::testing::PrintToString(request.header_lines);
    EXPECT_TRUE(request.body.empty());
  }
  // Events must have been processed during the fetches, so the window is not frozen while waiting.
  EXPECT_GT(window.events_processed, 0) << "the window keeps painting while the publisher answers";
}

}  // namespace
}  // namespace app
