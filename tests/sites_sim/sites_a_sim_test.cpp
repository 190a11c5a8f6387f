// Kuaishou, Douyin, Huoshan and Meipai against the site simulator: every input of every work in
// its catalogue gives the catalogue's outcome, and breaking a route while it runs moves the
// answer to the next one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "net/fetch.h"
#include "service/sites/common.h"
#include "service/sites/sites.h"
#include "tests/support/scoped_env.h"
#include "tools/sitesim/simulator.h"

namespace {

using service::ErrorKind;
using service::Outcome;
using service::Work;

// The service's outbound side pointed at the simulator through its host map.
class SimulatorUpstream final : public service::Upstream {
 public:
  explicit SimulatorUpstream(const sitesim::Simulator& simulator)
      : connect_to_(simulator.connect_to()), ca_file_(simulator.ca_file()) {}
  net::Response fetch(net::Request request) override {
    request.connect_to = connect_to_;
    request.ca_file = ca_file_;
    request.proxy_mode = net::ProxyMode::none;
    request.body_limit = 8 << 20;
    request.connect_timeout_ms = 5000;
    request.idle_timeout_ms = 5000;
    return net::fetch(request);
  }

 private:
  std::vector<std::string> connect_to_;
  std::string ca_file_;
};

// The link as the service cuts it out of a pasted share text: the first http(s) run over
// printable ASCII whose host is the site's, trailing punctuation dropped.
std::string link_in(std::string_view text, const service::Extractor& extractor) {
  static constexpr std::string_view stops = "\"'<>\\^`{|}";
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t start = std::string_view::npos;
    for (std::string_view scheme : {"http://", "https://"}) {
      auto found = text.find(scheme, at);
      if (found < start) start = found;
    }
    if (start == std::string_view::npos) return {};
    std::size_t end = start;
    while (end < text.size() && text[end] > 0x20 && text[end] < 0x7F &&
           stops.find(text[end]) == std::string_view::npos) {
      ++end;
    }
    std::string link(text.substr(start, end - start));
    while (!link.empty() && std::string_view(").,;!?\"'").find(link.back()) != std::string_view::npos)
      link.pop_back();
    if (service::sites::host_matches_any(service::sites::url_host(link), extractor.domains())) return link;
    at = end;
  }
  return {};
}

std::string kind_code(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::unsupported_link:
      return "UNSUPPORTED_LINK";
    case ErrorKind::work_unavailable:
      return "WORK_UNAVAILABLE";
    case ErrorKind::risk_control:
      return "RISK_CONTROL";
    case ErrorKind::upstream_changed:
      return "UPSTREAM_CHANGED";
    case ErrorKind::upstream_unreachable:
      return "UPSTREAM_UNREACHABLE";
    default:
      return "OTHER";
  }
}

std::vector<std::string> urls(const std::vector<service::Media>& media) {
  std::vector<std::string> out;
  for (const auto& item : media)
    out.push_back(item.url);
  return out;
}

// Checks an outcome against the catalogue's promise for it.
void expect_outcome(const Outcome& outcome, const sitesim::Expect& expect) {
  if (!expect.error.empty()) {
    ASSERT_TRUE(std::holds_alternative<service::Error>(outcome))
        << "expected " << expect.error << ", got a work by " << std::get<Work>(outcome).route;
    const auto& error = std::get<service::Error>(outcome);
    EXPECT_EQ(kind_code(error.kind), expect.error) << error.detail;
    return;
  }
  ASSERT_TRUE(std::holds_alternative<Work>(outcome))
      << "expected a work, got " << kind_code(std::get<service::Error>(outcome).kind) << ": "
      << std::get<service::Error>(outcome).detail;
  const Work& work = std::get<Work>(outcome);
  EXPECT_EQ(work.route, expect.route);
  EXPECT_EQ(work.title, expect.title);
  EXPECT_EQ(work.cover.url, expect.cover);
  EXPECT_EQ(work.author, expect.author);
  EXPECT_EQ(work.music.url, expect.music);
  EXPECT_EQ(urls(work.images), expect.images);
  ASSERT_EQ(work.videos.size(), expect.videos.size());
  for (std::size_t i = 0; i < work.videos.size(); ++i) {
    const std::string& got = work.videos[i].url;
    const bool known =
        got == expect.videos[i] || std::find(expect.also_accepted.begin(), expect.also_accepted.end(), got) !=
                                       expect.also_accepted.end();
    EXPECT_TRUE(known) << got;
    for (const auto& header : expect.media_headers) {
      const auto& headers = work.videos[i].headers;
      const bool sent = std::any_of(headers.begin(), headers.end(), [&](const net::Header& h) {
        return h.name == header.name && h.value == header.value;
      });
      EXPECT_TRUE(sent) << header.name << ": " << header.value;
    }
  }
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

  static std::unique_ptr<service::Extractor> extractor_for(const std::string& site) {
    static const std::map<std::string, std::unique_ptr<service::Extractor> (*)()> factories = {
        {"kuaishou", service::sites::make_kuaishou},
        {"douyin", service::sites::make_douyin},
        {"huoshan", service::sites::make_huoshan},
        {"meipai", service::sites::make_meipai}};
    return factories.at(site)();
  }

  static Outcome resolve(const service::Extractor& extractor, const std::string& text) {
    const std::string link = link_in(text, extractor);
    if (link.empty()) return service::sites::make_error(ErrorKind::unsupported_link, "no link in the text");
    SimulatorUpstream upstream(*simulator_);
    return extractor.resolve(link, upstream);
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
      EXPECT_EQ(kind_code(error.kind), step.answer) << error.detail;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SitesA, SitesAgainstSimulator,
                         ::testing::Values("kuaishou", "douyin", "huoshan", "meipai"),
                         [](const auto& info) { return info.param; });

}  // namespace
