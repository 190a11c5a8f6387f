// Kuaishou, Douyin, Huoshan and Meipai against the site simulator: every input of every work in
// its catalogue gives the catalogue's outcome, and breaking a route while it runs moves the
// answer to the next one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "service/sites/sites.h"
#include "tests/sites_sim/sim_catalogue.h"
#include "tests/support/scoped_env.h"
#include "tools/sitesim/simulator.h"

namespace {

using service::ErrorKind;
using service::Outcome;
using service::Work;
using sim_catalogue::error_code;
using sim_catalogue::expect_outcome;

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

  static std::unique_ptr<service::Extractor> extractor_for(const std::string& site) {
    static const std::map<std::string, std::unique_ptr<service::Extractor> (*)()> factories = {
        {"kuaishou", service::sites::make_kuaishou},
        {"douyin", service::sites::make_douyin},
        {"huoshan", service::sites::make_huoshan},
        {"meipai", service::sites::make_meipai}};
    return factories.at(site)();
  }

  static Outcome resolve(const service::Extractor& extractor, const std::string& text) {
    return sim_catalogue::resolve(*simulator_, extractor, text);
  }

  static sitesim::Simulator* simulator_;
};

sitesim::Simulator* SitesAgainstSimulator::simulator_ = nullptr;

TEST_P(SitesAgainstSimulator, EveryInputOfEveryWorkGivesTheCatalogueOutcome) {
  testing_support::ScopedEnv no_cookie("VIDPARSE_KUAISHOU_COOKIE");
  const auto extractor = extractor_for(GetParam());
  int checked = 0;
  for (const sitesim::Work* work : simulator_->works()) {
    if (work->site != GetParam()) continue;
    for (const sitesim::Input& input : work->inputs) {
      SCOPED_TRACE(work->id + " / " + input.form + ": " + input.text);
      expect_outcome(resolve(*extractor, input.text), work->expect);
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

// Only Kuaishou has a route that needs the user's cookie.
class KuaishouAgainstSimulator : public SitesAgainstSimulator {};

TEST_F(KuaishouAgainstSimulator, UserCookieRouteAnswersWithTheCookie) {
  testing_support::ScopedEnv cookie("VIDPARSE_KUAISHOU_COOKIE", "userId=1; kuaishou.server.web_st=sim");
  const auto extractor = extractor_for("kuaishou");
  int checked = 0;
  for (const sitesim::Work* work : simulator_->works()) {
    if (work->site != "kuaishou" || !work->with_user_cookie) continue;
    SCOPED_TRACE(work->id);
    expect_outcome(resolve(*extractor, work->inputs.front().text), *work->with_user_cookie);
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

// For the first video work of the site, routes are broken one after another (and stay broken):
// after each, the answer moves to the next route, or the error is the broken route's signal.
TEST_P(SitesAgainstSimulator, BreakingRoutesFallsBackInOrder) {
  struct Step {
    std::string break_route;
    std::string answer;  // the route that answers, or the error code
  };
  const std::map<std::string, std::vector<Step>> chains = {
      {"douyin", {{"D1", "D2"}, {"D2", "D3"}, {"D3", "RISK_CONTROL"}}},
      {"huoshan",
       {{"source", "H1/playback"},
        {"playback", "H1/source_item"},
        {"source_item", "H1/reflow"},
        {"reflow", "H1/reflow"},
        {"H1", "UPSTREAM_CHANGED"}}},
      {"kuaishou", {{"K1", "RISK_CONTROL"}}},
      {"meipai", {{"M1", "UPSTREAM_CHANGED"}}},
  };
  testing_support::ScopedEnv no_cookie("VIDPARSE_KUAISHOU_COOKIE");
  const auto extractor = extractor_for(GetParam());
  const sitesim::Work* video = nullptr;
  for (const sitesim::Work* work : simulator_->works()) {
    if (work->site == GetParam() && work->kind == "video") {
      video = work;
      break;
    }
  }
  ASSERT_NE(video, nullptr);
  for (const Step& step : chains.at(GetParam())) {
    simulator_->set_route_broken(video->id, step.break_route);
    SCOPED_TRACE("broken up to " + step.break_route);
    const Outcome outcome = resolve(*extractor, video->inputs.front().text);
    if (const auto* work = std::get_if<Work>(&outcome)) {
      EXPECT_EQ(work->route, step.answer);
    } else {
      const auto& error = std::get<service::Error>(outcome);
      EXPECT_EQ(error_code(error.kind), step.answer) << error.detail;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SitesA, SitesAgainstSimulator,
                         ::testing::Values("kuaishou", "douyin", "huoshan", "meipai"),
                         [](const auto& info) { return info.param; });

}  // namespace
