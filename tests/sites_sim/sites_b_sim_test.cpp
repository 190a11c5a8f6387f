// Weishi, NetEase, Momo, Xiaoying and Toutiao/Xigua against the site simulator: every input of
// every work of the catalogue resolves to what the catalogue expects, and each site's fallback
// answers when the simulator breaks the route before it.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/fetch.h"
#include "service/sites/common.h"
#include "service/sites/sites.h"
#include "tests/support/scoped_env.h"
#include "tools/sitesim/simulator.h"

namespace {

using service::Error;
using service::ErrorKind;
using service::Outcome;
using service::Work;

// The catalogue's error names, as the sheet writes them.
const std::map<std::string, ErrorKind> kErrorNames = {
    {"UNSUPPORTED_LINK", ErrorKind::unsupported_link},
    {"WORK_UNAVAILABLE", ErrorKind::work_unavailable},
    {"RISK_CONTROL", ErrorKind::risk_control},
    {"UPSTREAM_CHANGED", ErrorKind::upstream_changed},
    {"UPSTREAM_UNREACHABLE", ErrorKind::upstream_unreachable}};

// A user's browser cookies, per site, for the catalogue's with_user_cookie expectations.
const std::map<std::string, std::pair<std::string, std::string>> kUserCookies = {
    {"toutiao", {"VIDPARSE_XIGUA_COOKIE", "__ac_nonce=0a1b2c; __ac_signature=_02B4Z6wo00f01; ttwid=1.user"}}};

std::unique_ptr<service::Extractor> make(const std::string& site) {
  if (site == "weishi") return service::sites::make_weishi();
  if (site == "yunyinyue") return service::sites::make_netease();
  if (site == "momo") return service::sites::make_momo();
  if (site == "xiaoying") return service::sites::make_xiaoying();
  if (site == "toutiao") return service::sites::make_toutiao();
  return nullptr;
}

class SimUpstream final : public service::Upstream {
 public:
  explicit SimUpstream(const sitesim::Simulator& sim) : sim_(sim) {}
  net::Response fetch(net::Request request) override {
    request.connect_to = sim_.connect_to();
    request.ca_file = sim_.ca_file();
    request.proxy_mode = net::ProxyMode::none;
    request.connect_timeout_ms = 5000;
    request.idle_timeout_ms = 5000;
    if (request.body_limit == 0) request.body_limit = std::size_t{8} << 20;
    return net::fetch(request);
  }

 private:
  const sitesim::Simulator& sim_;
};

// The link of a share text the way the service cuts it: the first http(s) run of printable ASCII
// whose host one of the extractor's domains matches.
std::string first_link(const std::string& text, const service::Extractor& extractor) {
  for (std::size_t at = 0; (at = text.find("http", at)) != std::string::npos; ++at) {
    std::size_t end = at;
    while (end < text.size() && text[end] > ' ' && text[end] < 0x7F && text[end] != '"' &&
           text[end] != '\'' && text[end] != '<' && text[end] != '>')
      ++end;
    std::string candidate = text.substr(at, end - at);
    while (!candidate.empty() && std::string(").,;!?\"'").find(candidate.back()) != std::string::npos)
      candidate.pop_back();
    if (service::sites::host_matches_any(service::sites::url_host(candidate), extractor.domains()))
      return candidate;
  }
  return {};
}

void expect_outcome(const Outcome& outcome, const sitesim::Expect& expect) {
  if (!expect.error.empty()) {
    ASSERT_TRUE(std::holds_alternative<Error>(outcome)) << "resolved by " << std::get<Work>(outcome).route;
    EXPECT_EQ(std::get<Error>(outcome).kind, kErrorNames.at(expect.error)) << std::get<Error>(outcome).detail;
    return;
  }
  ASSERT_TRUE(std::holds_alternative<Work>(outcome)) << std::get<Error>(outcome).detail;
  const Work& work = std::get<Work>(outcome);
  EXPECT_EQ(work.route, expect.route);
  EXPECT_EQ(work.title, expect.title);
  EXPECT_EQ(work.cover.url, expect.cover);
  EXPECT_EQ(work.author, expect.author);
  // The best address must be the catalogue's; further variants (lower resolutions) are extras the
  // sheet allows and the catalogue need not list.
  if (expect.videos.empty()) {
    EXPECT_TRUE(work.videos.empty());
  } else {
    ASSERT_FALSE(work.videos.empty());
    EXPECT_EQ(work.videos[0].url, expect.videos[0]);
  }
  std::vector<std::string> images;
  for (const auto& image : work.images)
    images.push_back(image.url);
  EXPECT_EQ(images, expect.images);
  for (const auto& wanted : expect.media_headers) {
    ASSERT_FALSE(work.videos.empty());
    const auto& headers = work.videos[0].headers;
    EXPECT_TRUE(std::any_of(headers.begin(), headers.end(), [&](const net::Header& h) {
      return h.name == wanted.name && h.value == wanted.value;
    })) << wanted.name;
  }
}

class SitesimSitesB : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sim_ = new sitesim::Simulator();
    sim_->start();
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  void SetUp() override { sim_->reset_switches(); }

  static std::vector<const sitesim::Work*> works_of_mine() {
    std::vector<const sitesim::Work*> out;
    for (const sitesim::Work* work : sim_->works()) {
      if (make(work->site)) out.push_back(work);
    }
    return out;
  }
  Outcome resolve(const service::Extractor& extractor, const std::string& input) {
    SimUpstream upstream(*sim_);
    const std::string link = first_link(input, extractor);
    if (link.empty()) return service::sites::make_error(ErrorKind::unsupported_link, "no link");
    return extractor.resolve(link, upstream);
  }

  static inline sitesim::Simulator* sim_ = nullptr;
};

TEST_F(SitesimSitesB, EveryInputOfEveryWorkResolvesAsTheCatalogueSays) {
  std::map<std::string, int> checks;
  for (const sitesim::Work* work : works_of_mine()) {
    const std::string& site = work->site;
    const testing_support::ScopedEnv no_cookie(kUserCookies.count(site) ? kUserCookies.at(site).first
                                                                        : "VIDPARSE_NONE");
    const auto extractor = make(site);
    for (const sitesim::Input& input : work->inputs) {
      SCOPED_TRACE(work->id + " / " + input.form + ": " + input.text);
      // A Douyin short link that lands on Xigua is the Douyin extractor's to hand over.
      if (first_link(input.text, *extractor).empty() && input.form.starts_with("douyin_")) continue;
      expect_outcome(resolve(*extractor, input.text), work->expect);
      ++checks[site];
    }
  }
  // Every one of the five sites has works in the catalogue.
  for (const char* site : {"weishi", "yunyinyue", "momo", "xiaoying", "toutiao"}) {
    EXPECT_GT(checks[site], 0) << site;
    RecordProperty(std::string("checks_") + site, checks[site]);
  }
}

TEST_F(SitesimSitesB, UserCookieRoutesAnswerOnlyWithTheCookie) {
  int checked = 0;
  for (const sitesim::Work* work : works_of_mine()) {
    if (!work->with_user_cookie) continue;
    const std::string& site = work->site;
    ASSERT_TRUE(kUserCookies.count(site)) << site;
    const testing_support::ScopedEnv cookie(kUserCookies.at(site).first, kUserCookies.at(site).second);
    const auto extractor = make(site);
    for (const sitesim::Input& input : work->inputs) {
      SCOPED_TRACE(work->id + " / " + input.form);
      expect_outcome(resolve(*extractor, input.text), *work->with_user_cookie);
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

TEST_F(SitesimSitesB, FallbackAnswersWhenThePreferredRouteIsBroken) {
  struct Case {
    const char* work;
    const char* broken;
    const char* answers;
  };
  const Case cases[] = {{"weishi-video", "W1", "W2"}, {"netease-mv", "N1", "N2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.work);
    const sitesim::Work* work = sim_->find_work(c.work);
    ASSERT_NE(work, nullptr);
    sim_->reset_switches();
    sim_->set_route_broken(c.work, c.broken);
    const auto extractor = make(work->site);
    ASSERT_NE(extractor, nullptr);
    const Outcome outcome = resolve(*extractor, work->inputs.at(0).text);
    ASSERT_TRUE(std::holds_alternative<Work>(outcome)) << std::get<Error>(outcome).detail;
    EXPECT_EQ(std::get<Work>(outcome).route, c.answers);
  }
}

}  // namespace
