// The nine extractors against the site simulator, called directly: every input of every work of
// its catalogue gives the catalogue's outcome, the user-cookie routes answer with the cookie, and
// breaking routes while it runs moves the answer along the catalogue's fallback chains. The sites
// come from the service's registry; a new site needs no line here.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service/registry.h"
#include "service/sites/sites.h"
#include "tests/sites_sim/sim_catalogue.h"
#include "tests/support/pause_log.h"
#include "tools/sitesim/simulator.h"

namespace {

using service::Error;
using service::Outcome;
using service::Work;
using sim_catalogue::error_code;
using sim_catalogue::expect_outcome;

// A user's browser cookies, per site, for the catalogue's with_user_cookie expectations.
const std::map<std::string, service::sites::SitesConfig> kUserCookies = {
    {"kuaishou", {.kuaishou_cookie = "userId=1; kuaishou.server.web_st=sim"}},
    {"toutiao", {.xigua_cookie = "__ac_nonce=0a1b2c; __ac_signature=_02B4Z6wo00f01; ttwid=1.user"}}};

// The sheet lets these sites give lower variants after the best address, which the catalogue
// need not list.
sim_catalogue::CheckOptions checks_for(const std::string& site) {
  static const std::vector<std::string> best_first = {"weishi", "yunyinyue", "momo", "xiaoying", "toutiao"};
  for (const std::string& name : best_first) {
    if (name == site) return {.videos = sim_catalogue::Videos::best_first};
  }
  return {};
}

std::vector<std::string> registered_sites() {
  std::vector<std::string> names;
  for (const auto& extractor : service::sites::make_all())
    names.emplace_back(service::site_name(extractor->service_path()));
  return names;
}

class SitesAgainstSimulator : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    simulator_ = new sitesim::Simulator();
    simulator_->start();
  }
  static void TearDownTestSuite() {
    delete simulator_;
    simulator_ = nullptr;
  }
  void SetUp() override { simulator_->reset_switches(); }

  // The service's own choice of extractor for a text (a Douyin short link to a Xigua work is
  // Douyin's to hand over), from a registry made afresh so that no route is remembered from
  // another work.
  static Outcome resolve(const std::string& text, const service::sites::SitesConfig& config = {},
                         const testing_support::PauseLog& pauses = {}) {
    const service::Registry registry(service::sites::make_all(config));
    const auto found = registry.find_link(text);
    if (const auto* error = std::get_if<Error>(&found)) return *error;
    return sim_catalogue::resolve(*simulator_, *std::get<service::FoundLink>(found).extractor, text, pauses);
  }

  std::vector<const sitesim::Work*> works() const {
    std::vector<const sitesim::Work*> mine;
    for (const sitesim::Work* work : simulator_->works()) {
      if (work->site == GetParam()) mine.push_back(work);
    }
    return mine;
  }

  static sitesim::Simulator* simulator_;
};

sitesim::Simulator* SitesAgainstSimulator::simulator_ = nullptr;

TEST_P(SitesAgainstSimulator, EveryInputOfEveryWorkGivesTheCatalogueOutcome) {
  int checked = 0;
  for (const sitesim::Work* work : works()) {
    for (const sitesim::Input& input : work->inputs) {
      SCOPED_TRACE(work->id + " / " + input.form + ": " + input.text);
      expect_outcome(resolve(input.text), work->expect, checks_for(GetParam()));
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

TEST_P(SitesAgainstSimulator, UserCookieRoutesAnswerWithTheCookie) {
  int checked = 0;
  for (const sitesim::Work* work : works()) {
    if (!work->with_user_cookie) continue;
    ASSERT_TRUE(kUserCookies.count(GetParam())) << "no test cookie for " << GetParam();
    for (const sitesim::Input& input : work->inputs) {
      SCOPED_TRACE(work->id + " / " + input.form);
      expect_outcome(resolve(input.text, kUserCookies.at(GetParam())), *work->with_user_cookie,
                     checks_for(GetParam()));
      ++checked;
    }
  }
  if (kUserCookies.count(GetParam())) {
    EXPECT_GT(checked, 0);
  }
}

TEST_P(SitesAgainstSimulator, BreakingRoutesFallsBackAlongTheCataloguesChain) {
  int chains = 0;
  for (const sitesim::FallbackChain& chain : sitesim::fallback_chains()) {
    const sitesim::Work* work = simulator_->find_work(chain.work);
    ASSERT_NE(work, nullptr) << chain.work;
    if (work->site != GetParam()) continue;
    ++chains;
    simulator_->reset_switches();
    for (const sitesim::FallbackStep& step : chain.steps) {
      simulator_->set_route_broken(work->id, step.break_route);
      SCOPED_TRACE(chain.work + " broken up to " + step.break_route);
      const Outcome outcome = resolve(work->inputs.front().text);
      if (const auto* answered = std::get_if<Work>(&outcome)) {
        EXPECT_EQ(answered->route, step.answer);
      } else {
        const auto& error = std::get<Error>(outcome);
        EXPECT_EQ(error_code(error.kind), step.answer) << error.detail;
      }
    }
  }
  EXPECT_EQ(chains, 1) << "each site has one fallback chain in the catalogue";
}

// A site asked again after a pause takes that pause, and only there: Kuaishou's intermittent
// refusal is asked once more after 1 s; Douyin's share page without data is left at once.
class SitePauses : public SitesAgainstSimulator {};

TEST_F(SitePauses, AreTakenWhereTheSiteAsksForThemAndNowhereElse) {
  using std::chrono::milliseconds;
  struct Case {
    std::string work;
    std::vector<milliseconds> pauses;
  };
  const Case cases[] = {
      {"kuaishou-result2", {milliseconds(1000)}},
      {"kuaishou-captcha", {}},
      {"kuaishou-video", {}},
      {"douyin-video-2026", {}},
      {"douyin-page-flaky", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.work);
    const sitesim::Work* work = simulator_->find_work(c.work);
    ASSERT_NE(work, nullptr);
    const testing_support::PauseLog pauses;
    expect_outcome(resolve(work->inputs.front().text, {}, pauses), work->expect);
    EXPECT_EQ(pauses.taken(), c.pauses);
  }
}

INSTANTIATE_TEST_SUITE_P(Registry, SitesAgainstSimulator, ::testing::ValuesIn(registered_sites()),
                         [](const auto& info) { return info.param; });

}  // namespace
