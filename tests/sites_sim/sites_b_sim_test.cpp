// Weishi, NetEase, Momo, Xiaoying and Toutiao/Xigua against the site simulator: every input of
// every work of the catalogue resolves to what the catalogue expects, and each site's fallback
// answers when the simulator breaks the route before it.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service/sites/sites.h"
#include "tests/sites_sim/sim_catalogue.h"
#include "tests/support/scoped_env.h"
#include "tools/sitesim/simulator.h"

namespace {

using service::Error;
using service::ErrorKind;
using service::Outcome;
using service::Work;
using sim_catalogue::expect_outcome;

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

// The sheet lets these sites give lower variants after the best address, which the catalogue
// need not list.
constexpr sim_catalogue::CheckOptions kChecks{.videos = sim_catalogue::Videos::best_first, .music = true};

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
    return sim_catalogue::resolve(*sim_, extractor, input);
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
      if (sim_catalogue::link_in(input.text, *extractor).empty() && input.form.starts_with("douyin_"))
        continue;
      expect_outcome(resolve(*extractor, input.text), work->expect, kChecks);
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
      expect_outcome(resolve(*extractor, input.text), *work->with_user_cookie, kChecks);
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
