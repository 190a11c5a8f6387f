// The work id an extractor reads off a link without asking its site (what lets the service's
// cache answer a long link at once) is the id its resolve gives for that link, for every input of
// the simulator's catalogue; short links name none.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/registry.h"
#include "service/sites/sites.h"
#include "tests/sites_sim/sim_catalogue.h"
#include "tools/sitesim/simulator.h"

namespace {

class WorkIdOfLink : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    simulator_ = new sitesim::Simulator();
    simulator_->start();
  }
  static void TearDownTestSuite() {
    delete simulator_;
    simulator_ = nullptr;
  }
  static sitesim::Simulator* simulator_;
};

sitesim::Simulator* WorkIdOfLink::simulator_ = nullptr;

std::vector<std::string> registered_sites() {
  std::vector<std::string> names;
  for (const auto& extractor : service::sites::make_all())
    names.emplace_back(service::site_name(extractor->service_path()));
  return names;
}

TEST_P(WorkIdOfLink, IsTheIdTheSiteGives) {
  int compared = 0;
  for (const sitesim::Work* work : simulator_->works()) {
    if (work->site != GetParam()) continue;
    for (const sitesim::Input& input : work->inputs) {
      SCOPED_TRACE(work->id + " / " + input.form + ": " + input.text);
      // A registry made afresh: no route remembered from another work.
      const service::Registry registry(service::sites::make_all());
      const auto found = registry.find_link(input.text);
      const auto* link = std::get_if<service::FoundLink>(&found);
      if (!link) continue;
      const std::string id = link->extractor->work_id_of(link->link);
      if (input.form.starts_with("short_link")) {
        EXPECT_EQ(id, "") << "a short link names no work";
      }
      if (id.empty()) continue;
      const service::Outcome outcome = sim_catalogue::resolve(*simulator_, *link->extractor, input.text);
      if (const auto* resolved = std::get_if<service::Work>(&outcome)) {
        EXPECT_EQ(id, resolved->id);
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 0) << "no input of a work of " << GetParam() << " names it";
}

INSTANTIATE_TEST_SUITE_P(Registry, WorkIdOfLink, ::testing::ValuesIn(registered_sites()),
                         [](const auto& info) { return info.param; });

}  // namespace
