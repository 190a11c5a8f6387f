/*
 * Points the service's outbound side at the site simulator and checks resolutions against the
 * simulator's catalogue. simulator_policy turns the simulator's connect-to entries into allowed
 * addresses for the service's own outbound policy. SimulatorUpstream fixes routing, CA and
 * time-outs on every request. resolve cuts a site's link out of share text and runs the extractor.
 * expect_outcome maps error kinds to catalogue names with error_code and compares work fields,
 * images and videos with the chosen strictness.
 */
#include "tests/sites_sim/sim_catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "service/outbound_policy.h"
#include "service/registry.h"
#include "service/sites/common.h"
#include "service/sites/sites.h"

namespace sim_catalogue {

using service::ErrorKind;
using service::Outcome;
using service::Work;

std::shared_ptr<const net::OutboundPolicy> simulator_policy(const std::vector<std::string>& connect_to) {
  std::vector<std::string> allowance;
  for (const std::string& entry : connect_to) {
    // "HOST:PORT:127.0.0.1:P" -> "127.0.0.1:P"
    const auto host_end = entry.find(':');
    const auto port_end = host_end == std::string::npos ? host_end : entry.find(':', host_end + 1);
    if (port_end == std::string::npos) continue;
    std::string address = entry.substr(port_end + 1);
    if (std::find(allowance.begin(), allowance.end(), address) == allowance.end())
      allowance.push_back(std::move(address));
  }
  // The registry holds every site from make_all, so the policy still checks every name and port
  // any site reaches, not just the one under test.
  return service::outbound_policy(service::Registry(service::sites::make_all({})), std::move(allowance));
}

// This overwrites each request's routing, policy, CA and proxy settings, and sets 5000 ms connect
// and idle time-outs. A body_limit of 0 becomes 8 << 20 = 8388608 bytes, while a limit the caller
// set is kept.
net::Response SimulatorUpstream::fetch(net::Request request) {
  request.connect_to = connect_to_;
  request.policy = policy_;
  request.ca_file = ca_file_;
  request.proxy_mode = net::ProxyMode::none;
  request.connect_timeout_ms = 5000;
  request.idle_timeout_ms = 5000;
  if (request.body_limit == 0) request.body_limit = std::size_t{8} << 20;
  return net::fetch(request);
}

// A function-local static map, built on first use and shared afterwards.
const std::map<std::string, ErrorKind>& error_kinds() {
  static const std::map<std::string, ErrorKind> kinds = {
      {"UNSUPPORTED_LINK", ErrorKind::unsupported_link},
      {"WORK_UNAVAILABLE", ErrorKind::work_unavailable},
      {"RISK_CONTROL", ErrorKind::risk_control},
      {"UPSTREAM_CHANGED", ErrorKind::upstream_changed},
      {"UPSTREAM_UNREACHABLE", ErrorKind::upstream_unreachable}};
  return kinds;
}

// A linear search by value. A kind missing from the map gives "OTHER", which never equals a
// catalogue name, so the check fails.
std::string error_code(ErrorKind kind) {
  for (const auto& [name, named] : error_kinds()) {
    if (named == kind) return name;
  }
  return "OTHER";
}

std::string link_in(std::string_view text, const service::Extractor& extractor) {
  // All candidates with a scheme are tried before any bare ones. The first whose host matches one
  // of the extractor's domains wins, so links to other sites in the text are passed over.
  for (auto candidates : {service::link_candidates, service::bare_link_candidates}) {
    for (const std::string& link : candidates(text)) {
      if (service::sites::host_matches_any(service::link_host(link), extractor.domains())) return link;
    }
  }
  return {};
}

Outcome resolve(const sitesim::Simulator& simulator, const service::Extractor& extractor,
                std::string_view text, const testing_support::PauseLog& pauses) {
  const std::string link = link_in(text, extractor);
  // No fetch is made when the text holds no link for this site.
  if (link.empty()) return service::sites::make_error(ErrorKind::unsupported_link, "no link in the text");
  SimulatorUpstream upstream(simulator, pauses);
  return extractor.resolve(link, upstream);
}

namespace {

// The url passes when it equals the catalogue's video at the same index or appears anywhere in
// also_accepted.
bool listed(const std::string& url, std::size_t i, const sitesim::Expect& expect) {
  return url == expect.videos[i] || std::find(expect.also_accepted.begin(), expect.also_accepted.end(),
                                              url) != expect.also_accepted.end();
}

void expect_headers(const service::Media& media, const sitesim::Expect& expect) {
  // Each expected header must be present with exactly that name and value; extra headers are
  // allowed.
  for (const auto& wanted : expect.media_headers) {
    const bool sent = std::any_of(media.headers.begin(), media.headers.end(), [&](const net::Header& h) {
      return h.name == wanted.name && h.value == wanted.value;
    });
    EXPECT_TRUE(sent) << wanted.name << ": " << wanted.value;
  }
}

}  // namespace

void expect_outcome(const Outcome& outcome, const sitesim::Expect& expect, CheckOptions options) {
  if (!expect.error.empty()) {
    // If a work came back instead of an error, the message names the route that answered.
    ASSERT_TRUE(std::holds_alternative<service::Error>(outcome))
        << "expected " << expect.error << ", got a work by " << std::get<Work>(outcome).route;
    const auto& error = std::get<service::Error>(outcome);
    EXPECT_EQ(error_code(error.kind), expect.error) << error.detail;
    return;
  }
  ASSERT_TRUE(std::holds_alternative<Work>(outcome))
      << "expected a work, got " << error_code(std::get<service::Error>(outcome).kind) << ": "
      << std::get<service::Error>(outcome).detail;
  const Work& work = std::get<Work>(outcome);
  EXPECT_EQ(work.route, expect.route);
  EXPECT_EQ(work.title, expect.title);
  EXPECT_EQ(work.cover.url, expect.cover);
  EXPECT_EQ(work.author, expect.author);
  // The music address is compared only when the options ask for it.
  if (options.music) {
    EXPECT_EQ(work.music.url, expect.music);
  }
  std::vector<std::string> images;
  for (const auto& image : work.images)
    images.push_back(image.url);
  // Images are always compared in full and in order, whatever the video options.
  EXPECT_EQ(images, expect.images);
  // With every, the counts must match and each video is checked against its listed entry and the
  // expected headers.
  if (options.videos == Videos::every) {
    ASSERT_EQ(work.videos.size(), expect.videos.size());
    for (std::size_t i = 0; i < work.videos.size(); ++i) {
      EXPECT_TRUE(listed(work.videos[i].url, i, expect)) << work.videos[i].url;
      expect_headers(work.videos[i], expect);
    }
    return;
  }
  // Further variants (lower resolutions) are extras the sites give and the catalogue need not list.
  if (expect.videos.empty()) {
    EXPECT_TRUE(work.videos.empty());
    ASSERT_TRUE(expect.media_headers.empty());
    return;
  }
  ASSERT_FALSE(work.videos.empty());
  // Only the first video is compared, and against the listed best entry alone; also_accepted is
  // not consulted here.
  EXPECT_EQ(work.videos[0].url, expect.videos[0]);
  expect_headers(work.videos[0], expect);
}

}  // namespace sim_catalogue
