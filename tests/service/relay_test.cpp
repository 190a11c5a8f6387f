// The relay: it streams an address the service signed, with the headers its host wants,
// passes Range through, and serves nothing else.

#include <gtest/gtest.h>

#include "service/keys.h"
#include "tests/service/media_origin.h"
#include "tests/service/service_fixture.h"
#include "tests/support/network_faults.h"

namespace {

using testing_support::MediaOrigin;
using testing_support::ServiceServerTest;

class Relay : public ServiceServerTest {
 protected:
  void SetUp() override { start(); }

  std::string token_for(const std::string& url, bool referer = true, std::int64_t lifetime = 600) {
    service::RelayTarget target{
        .url = url, .headers = {}, .expires = service::Service::unix_now() + lifetime};
    if (referer) target.headers.push_back({"Referer", std::string(testing_support::kMemoryReferer)});
    return service::make_relay_token(server->service().keys(), target);
  }

  httplib::Result relay_get(const std::string& token, const std::string& range = {}) {
    httplib::Headers headers;
    if (!range.empty()) headers.emplace("Range", range);
    return client().Get(("/relay/" + token).c_str(), headers);
  }
};

TEST_F(Relay, TheOriginRefusesAVideoWithoutTheReferer) {
  MediaOrigin origin;
  httplib::Client direct("127.0.0.1", origin.port());
  auto reply = direct.Get("/video/a.mp4");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 403);
}

TEST_F(Relay, StreamsTheWholeVideoWithTheRefererItNeeds) {
  MediaOrigin origin;
  auto reply = relay_get(token_for(origin.url("/video/a.mp4")));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("Content-Type"), "video/mp4");
  EXPECT_EQ(reply->get_header_value("Accept-Ranges"), "bytes");
  EXPECT_EQ(reply->body, MediaOrigin::bytes_for("/video/a.mp4"));
  const auto seen = origin.seen();
  ASSERT_FALSE(seen.empty());
  for (const auto& request : seen)
    EXPECT_EQ(request.referer, testing_support::kMemoryReferer);
}

struct RangeCase {
  const char* name;
  std::string range;
  std::size_t first;
  std::size_t last;
};

class RelayRange : public Relay, public ::testing::WithParamInterface<std::tuple<RangeCase, bool>> {};

TEST_P(RelayRange, AnswersPartialContentWithTheRightSlice) {
  const auto& [c, upstream_ranges] = GetParam();
  MediaOrigin origin(upstream_ranges);
  const std::string video = MediaOrigin::bytes_for("/video/r.mp4");
  auto reply = relay_get(token_for(origin.url("/video/r.mp4")), c.range);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 206);
  EXPECT_EQ(
      reply->get_header_value("Content-Range"),
      "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + std::to_string(video.size()));
  EXPECT_EQ(reply->body, video.substr(c.first, c.last - c.first + 1));
  if (upstream_ranges) {
    // The upstream was asked for the slice only, not the whole video.
    const auto seen = origin.seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().range, "bytes=" + std::to_string(c.first) + "-" + std::to_string(c.last));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, RelayRange,
    ::testing::Combine(::testing::Values(RangeCase{"middle", "bytes=1000-1999", 1000, 1999},
                                         RangeCase{"open_end", "bytes=299000-", 299000, 299999},
                                         RangeCase{"suffix", "bytes=-500", 299500, 299999},
                                         RangeCase{"past_the_end_clamped", "bytes=299990-400000", 299990,
                                                   299999},
                                         RangeCase{"first_byte", "bytes=0-0", 0, 0}),
                       ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "_ranged_upstream" : "_whole_upstream");
    });

TEST_F(Relay, ARangeBeyondTheVideoIsNotSatisfiable) {
  MediaOrigin origin;
  auto reply = relay_get(token_for(origin.url("/video/a.mp4")), "bytes=300000-");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 416);
  EXPECT_EQ(reply->get_header_value("Content-Range"), "bytes */300000");
}

TEST_F(Relay, ServesOnlyTokensThisServiceSignedAndThatAreLive) {
  MediaOrigin origin;
  const std::string good = token_for(origin.url("/video/a.mp4"));
  std::string tampered = good;
  tampered[5] = tampered[5] == 'A' ? 'B' : 'A';
  const service::Keys stranger;
  const std::string foreign = service::make_relay_token(
      stranger,
      {.url = origin.url("/video/a.mp4"), .headers = {}, .expires = service::Service::unix_now() + 600});
  for (const std::string& token : {tampered, foreign, token_for(origin.url("/video/a.mp4"), true, -1),
                                   std::string("abc"), std::string("abc.def")}) {
    auto reply = relay_get(token);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 403) << token;
  }
  EXPECT_TRUE(origin.seen().empty());
}

TEST_F(Relay, AnUpstreamRefusalOrAbsenceIsReportedNotRelayed) {
  MediaOrigin origin;
  auto refused = relay_get(token_for(origin.url("/video/a.mp4"), false));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 502);
  EXPECT_EQ(nlohmann::json::parse(refused->body, nullptr, false)["code"], 429);
  EXPECT_EQ(refused->body.find("no referer"), std::string::npos);

  auto missing = relay_get(token_for(origin.url("/video/missing.mp4")));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(nlohmann::json::parse(missing->body, nullptr, false)["code"], 410);

  auto closed =
      relay_get(token_for("http://127.0.0.1:" + std::to_string(testing_support::closed_port()) + "/v.mp4"));
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->status, 502);
  EXPECT_EQ(nlohmann::json::parse(closed->body, nullptr, false)["code"], 504);
}

TEST_F(Relay, MemoryStaysFlatWhileALargeBodyStreams) {
  constexpr std::size_t kSize = std::size_t{256} << 20;
  testing_support::EndlessServer origin(kSize);
  testing_support::reset_memory_peak();
  const long before = testing_support::memory_figures().rss_kib;
  std::size_t received = 0;
  auto reply = client().Get(("/relay/" + token_for(origin.url("/big.bin"))).c_str(),
                            [&](const char*, std::size_t size) {
                              received += size;
                              return true;
                            });
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(received, kSize);
  const long peak = testing_support::memory_figures().peak_kib;
  // Client, relay and origin share this process; a body held anywhere would show as 256 MiB.
  EXPECT_LT(peak - before, 64 * 1024) << "peak " << peak << " KiB, before " << before << " KiB";
}

TEST_F(Relay, TheRelayIsClosedWhenTurnedOff) {
  server->stop();
  service::ServerOptions options;
  options.service.relay = false;
  registry = testing_support::nine_memory_sites().registry;
  start(options);
  MediaOrigin origin;
  auto reply = relay_get(token_for(origin.url("/video/a.mp4")));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  EXPECT_TRUE(origin.seen().empty());
}

}  // namespace
