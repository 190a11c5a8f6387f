#pragma once
// What the tests against the site simulator share: the service's outbound side pointed at it,
// the link a share text holds, the catalogue's error names and the check of an outcome against
// what the catalogue promises for it.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "net/outbound.h"
#include "service/extractor.h"
#include "tests/support/pause_log.h"
#include "tools/sitesim/simulator.h"

namespace sim_catalogue {

// The service's outbound side pointed at the simulator through its host map: no proxy, its CA
// trusted, short time-outs, the service's outbound policy with the simulator's two ports on
// 127.0.0.1 allowed (so every name and port a site reaches is still checked).
// A site's pauses are recorded in `pauses`, never slept.
// The nine sites' outbound policy, allowing the addresses the connect-to entries lead to.
std::shared_ptr<const net::OutboundPolicy> simulator_policy(const std::vector<std::string>& connect_to);

class SimulatorUpstream final : public service::Upstream {
 public:
  SimulatorUpstream(const sitesim::Simulator& simulator, testing_support::PauseLog pauses)
      : connect_to_(simulator.connect_to()),
        ca_file_(simulator.ca_file()),
        policy_(simulator_policy(connect_to_)),
        pauses_(std::move(pauses)) {}
  net::Response fetch(net::Request request) override;
  void pause(std::chrono::milliseconds interval) override { pauses_.record(interval); }

 private:
  std::vector<std::string> connect_to_;
  std::string ca_file_;
  std::shared_ptr<const net::OutboundPolicy> policy_;
  testing_support::PauseLog pauses_;
};

// The catalogue's error names ("RISK_CONTROL") and the kinds they stand for.
const std::map<std::string, service::ErrorKind>& error_kinds();
// The catalogue's name of a kind; "OTHER" for kinds it never names.
std::string error_code(service::ErrorKind kind);

// The link as the service cuts it out of a pasted share text (the service's own candidates, with
// and without a scheme) whose host is one of the extractor's; empty when there is none.
std::string link_in(std::string_view text, const service::Extractor& extractor);

// Cuts the link out of `text` and resolves it with `extractor` against the simulator; an
// unsupported_link error when the text holds no link of its site. The site's pauses go to
// `pauses`.
service::Outcome resolve(const sitesim::Simulator& simulator, const service::Extractor& extractor,
                         std::string_view text, const testing_support::PauseLog& pauses = {});

// How closely the videos are held to the catalogue.
enum class Videos {
  every,       // as many as listed, each the listed one or one of also_accepted
  best_first,  // the first is the listed best one; lower variants may follow
};
struct CheckOptions {
  Videos videos = Videos::every;
  bool music = true;  // the music address too
};

// Adds gtest failures where `outcome` differs from `expect`.
void expect_outcome(const service::Outcome& outcome, const sitesim::Expect& expect,
                    CheckOptions options = {});

}  // namespace sim_catalogue
