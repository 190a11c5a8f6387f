// The relay: it streams an address the service signed, with the headers its host wants,
// passes Range through, and serves nothing else. What the client gets is what the upstream
// sent: its refusals as 502s, its ranges only when they are the ones asked for, and only media.

#include <gtest/gtest.h>

#include "service/errors.h"
#include "service/keys.h"
#include "service/relay.h"
#include "tests/service/media_origin.h"
#include "tests/service/service_fixture.h"
#include "tests/support/network_faults.h"
#include "tests/support/raw_server.h"

namespace {

using testing_support::MediaOrigin;
using testing_support::ServiceServerTest;

// Each test starts the service through the fixture's start() and reaches it through client().
class Relay : public ServiceServerTest {
 protected:
  void SetUp() override { start(); }

  // Signs a target with the running server's keys: the address, the memory sites' Referer unless
  // `referer` is false, and an expiry `lifetime` seconds from now, so a lifetime of -1 gives a
  // token already expired.
  std::string token_for(const std::string& url, bool referer = true, std::int64_t lifetime = 600) {
    service::RelayTarget target{
        .url = url, .headers = {}, .expires = service::Service::unix_now() + lifetime};
    if (referer) target.headers.push_back({"Referer", std::string(testing_support::kMemoryReferer)});
    return service::make_relay_token(server->service().keys(), target);
  }

  // An empty `range` sends no Range header at all.
  httplib::Result relay_get(const std::string& token, const std::string& range = {}) {
    httplib::Headers headers;
    if (!range.empty()) headers.emplace("Range", range);
    return client().Get(("/relay/" + token).c_str(), headers);
  }
};

// The origin is checked on its own, so the later tests' success shows that the relay supplied the
// Referer.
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
  EXPECT_EQ(reply->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(reply->body, MediaOrigin::bytes_for("/video/a.mp4"));
  const auto seen = origin.seen();
  ASSERT_FALSE(seen.empty());
  // Every request the origin saw must carry the Referer, not just the last, so any request the
  // relay makes before its GET is covered too.
  for (const auto& request : seen)
    EXPECT_EQ(request.referer, testing_support::kMemoryReferer);
}

// The client's Range and the inclusive first and last byte it must get from the 300,000-byte
// video.
struct RangeCase {
  const char* name;
  std::string range;
  std::size_t first;
  std::size_t last;
};

// Each range runs against an upstream that honours ranges and against one that always sends the
// whole body.
class RelayRange : public Relay, public ::testing::WithParamInterface<std::tuple<RangeCase, bool>> {};

// With a whole-body upstream the relay must cut the slice itself; either way the client sees the
// same 206.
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
    // The forwarded range is absolute: bytes=-500 becomes bytes=299500-299999, and
    // bytes=299990-400000 is clamped to bytes=299990-299999.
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

// Five bad tokens are tried: one altered, one signed by a fresh Keys, one expired a second ago,
// and two with no valid shape. Each must get 403 without the origin being contacted.
TEST_F(Relay, ServesOnlyTokensThisServiceSignedAndThatAreLive) {
  MediaOrigin origin;
  const std::string good = token_for(origin.url("/video/a.mp4"));
  std::string tampered = good;
  // Character 5 always changes: 'A' becomes 'B', anything else becomes 'A'.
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

// Upstream failures come back as 502 with the error table's code in the JSON body. A 403 for a
// token without the Referer gives code 429, a 404 gives 410, and a refused connection gives 504.
// The origin's own refusal text must not appear.
TEST_F(Relay, AnUpstreamRefusalOrAbsenceIsReportedNotRelayed) {
  MediaOrigin origin;
  auto refused = relay_get(token_for(origin.url("/video/a.mp4"), false));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 502);
  EXPECT_EQ(nlohmann::json::parse(refused->body, nullptr, false)["code"], 429);
  EXPECT_EQ(refused->body.find("no referer"), std::string::npos);

  auto missing = relay_get(token_for(origin.url("/video/missing.mp4")));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 502);
  EXPECT_EQ(nlohmann::json::parse(missing->body, nullptr, false)["code"], 410);

  auto closed =
      relay_get(token_for("http://127.0.0.1:" + std::to_string(testing_support::closed_port()) + "/v.mp4"));
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->status, 502);
  EXPECT_EQ(nlohmann::json::parse(closed->body, nullptr, false)["code"], 504);
}

TEST_F(Relay, MemoryStaysFlatWhileALargeBodyStreams) {
  // 256 << 20 is 268,435,456 bytes.
  constexpr std::size_t kSize = std::size_t{256} << 20;
  testing_support::EndlessServer origin(kSize);
  testing_support::reset_memory_peak();
  const long before = testing_support::memory_figures().rss_kib;
  std::size_t received = 0;
  // The receiver counts the bytes and drops them, so the client buffers nothing itself.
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

// The server restarts with relay off and a fresh set of memory sites; a token signed by the new
// server then gets 404, and the origin is never asked.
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

// An upstream written out byte for byte, or one whose HEAD promises a video while its GET says
// something else (status, type, body as given). Either way every GET it gets is counted.
class FaultyOrigin {
 public:
  // A raw server replays the given bytes as its reply.
  explicit FaultyOrigin(std::string raw)
      : raw_(std::make_unique<testing_support::RawServer>(std::move(raw))) {}
  // HEAD always announces ranges and a video/mp4 body as long as the GET's. Only GETs are counted,
  // so a test can tell a probe from a fetch.
  FaultyOrigin(int status, std::string type, std::string body) : scripted_(std::make_unique<LocalServer>()) {
    scripted_->server().Get(".*",
                            [this, status, type, body](const httplib::Request& req, httplib::Response& res) {
                              if (req.method == "HEAD") {
                                res.set_header("Accept-Ranges", "bytes");
                                res.set_content(std::string(body.size(), 'v'), "video/mp4");
                                return;
                              }
                              ++gets_;
                              res.status = status;
                              res.set_content(body, type.c_str());
                            });
    scripted_->start();
  }

  std::string url(const std::string& path) const { return raw_ ? raw_->url(path) : scripted_->url(path); }
  // For the raw server, counts recorded requests that start with "GET "; for the scripted one,
  // returns the handler's counter.
  int gets() const {
    if (!raw_) return gets_;
    int count = 0;
    for (const std::string& request : raw_->requests())
      count += request.rfind("GET ", 0) == 0 ? 1 : 0;
    return count;
  }

 private:
  using LocalServer = testing_support::LocalServer;
  // The constructor sets exactly one of raw_ and scripted_; url and gets choose by whether raw_ is
  // set.
  std::unique_ptr<testing_support::RawServer> raw_;
  std::unique_ptr<LocalServer> scripted_;
  // Atomic because the handler bumps it on the server's thread while the test reads it.
  std::atomic<int> gets_{0};
};

// 2,000 bytes that show where a slice came from.
const std::string kBody = testing_support::media_bytes(2000, 11);

// Appends Content-Length, from the body's size, and Connection: close after the given header
// lines, each of which must already end in CRLF. E.g. ("200 OK", "", "ab") gives a reply with
// "Content-Length: 2".
std::string raw_reply(const std::string& status_line, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status_line + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// An empty content_range or accept_ranges means that header must be absent; kind is checked only
// when status is neither 200 nor 206.
struct Fault {
  const char* name = "";
  std::string raw{};  // the upstream's whole reply; empty: a HEAD that says 200 and the GET below
  int get_status = 0;
  std::string get_type{};
  std::string get_body{};
  std::string range{};  // the client's
  int status = 0;       // what the client gets
  std::string content_type{};
  std::string content_range{};
  std::string accept_ranges{};
  std::string body{};                                      // a relayed body; otherwise the error table's
  service::ErrorKind kind = service::ErrorKind::internal;  // of an error
};

// In scripted cases the HEAD looks right and the GET is refused, missing, failing, or a non-media
// type under 200, and each becomes a 502 of its kind. An upstream that ignores or lacks ranges has
// its whole 200 passed on even when a slice was asked for. A range past that 2,000-byte body is
// the relay's own 416. A 206 for another range, or one nobody asked for, is upstream_changed; a
// matching 206 passes through.
std::vector<Fault> faults() {
  using service::ErrorKind;
  const std::string video = "Content-Type: video/mp4\r\n";
  const std::string ranges = "Accept-Ranges: bytes\r\n";
  return {
      {.name = "head_ok_get_forbidden",
       .get_status = 403,
       .get_type = "text/plain",
       .get_body = "Forbidden",
       .status = 502,
       .kind = ErrorKind::risk_control},
      {.name = "get_not_found",
       .get_status = 404,
       .get_type = "text/plain",
       .get_body = "Not Found",
       .status = 502,
       .kind = ErrorKind::work_unavailable},
      {.name = "get_server_error",
       .get_status = 500,
       .get_type = "text/plain",
       .get_body = "Oops",
       .status = 502,
       .kind = ErrorKind::upstream_unreachable},
      {.name = "html_under_200",
       .get_status = 200,
       .get_type = "text/html",
       .get_body = "<script>1</script>",
       .status = 502,
       .kind = ErrorKind::upstream_changed},
      {.name = "json_under_200",
       .get_status = 200,
       .get_type = "application/json",
       .get_body = "{}",
       .status = 502,
       .kind = ErrorKind::upstream_changed},
      {.name = "svg_under_200",
       .get_status = 200,
       .get_type = "image/svg+xml",
       .get_body = "<svg/>",
       .status = 502,
       .kind = ErrorKind::upstream_changed},
      {.name = "announces_ranges_ignores_them",
       .raw = raw_reply("200 OK", video + ranges, kBody),
       .range = "bytes=1000-1009",
       .status = 200,
       .content_type = "video/mp4",
       .accept_ranges = "bytes",
       .body = kBody},
      {.name = "no_ranges_at_all",
       .raw = raw_reply("200 OK", video, kBody),
       .range = "bytes=1000-1009",
       .status = 200,
       .content_type = "video/mp4",
       .body = kBody},
      {.name = "range_unsatisfiable_for_a_whole_body",
       .raw = raw_reply("200 OK", video, kBody),
       .range = "bytes=5000-",
       .status = 416,
       .content_range = "bytes */2000",
       .kind = ErrorKind::bad_request},
      {.name = "upstream_says_unsatisfiable",
       .raw = raw_reply("416 Range Not Satisfiable", "Content-Range: bytes */2000\r\n", ""),
       .range = "bytes=5000-",
       .status = 416,
       .content_range = "bytes */2000",
       .kind = ErrorKind::bad_request},
      {.name = "mismatched_content_range",
       .raw = raw_reply("206 Partial Content", video + ranges + "Content-Range: bytes 0-9/2000\r\n",
                        kBody.substr(0, 10)),
       .range = "bytes=1000-1009",
       .status = 502,
       .kind = ErrorKind::upstream_changed},
      {.name = "part_never_asked_for",
       .raw =
           raw_reply("206 Partial Content", video + "Content-Range: bytes 0-9/2000\r\n", kBody.substr(0, 10)),
       .status = 502,
       .kind = ErrorKind::upstream_changed},
      {.name = "matching_content_range",
       .raw = raw_reply("206 Partial Content", video + ranges + "Content-Range: bytes 1990-1999/2000\r\n",
                        kBody.substr(1990)),
       .range = "bytes=-10",
       .status = 206,
       .content_type = "video/mp4",
       .content_range = "bytes 1990-1999/2000",
       .accept_ranges = "bytes",
       .body = kBody.substr(1990)},
      // No type named: raw bytes, which nosniff keeps a browser from rendering.
      {.name = "no_type",
       .raw = raw_reply("200 OK", "", kBody),
       .status = 200,
       .content_type = "application/octet-stream",
       .body = kBody},
      {.name = "hls_playlist",
       .raw = raw_reply("200 OK", "Content-Type: application/vnd.apple.mpegurl\r\n", "#EXTM3U\n"),
       .status = 200,
       .content_type = "application/vnd.apple.mpegurl",
       .body = "#EXTM3U\n"},
  };
}

class RelayFault : public Relay, public ::testing::WithParamInterface<Fault> {};

// The raw fixed reply is used when given; otherwise a scripted one. The token carries no Referer.
TEST_P(RelayFault, TheClientGetsWhatTheUpstreamReallySent) {
  const Fault& c = GetParam();
  auto origin = c.raw.empty() ? std::make_unique<FaultyOrigin>(c.get_status, c.get_type, c.get_body)
                              : std::make_unique<FaultyOrigin>(c.raw);
  auto reply = relay_get(token_for(origin->url("/video/f.mp4"), false), c.range);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, c.status);
  // Every reply, relayed or an error, must carry nosniff.
  EXPECT_EQ(reply->get_header_value("X-Content-Type-Options"), "nosniff");
  // An expected empty string means the header must not be there at all.
  EXPECT_EQ(reply->get_header_value("Content-Range"), c.content_range);
  EXPECT_EQ(reply->get_header_value("Accept-Ranges"), c.accept_ranges);
  if (c.status == 200 || c.status == 206) {
    EXPECT_EQ(reply->get_header_value("Content-Type"), c.content_type);
    EXPECT_EQ(reply->body, c.body);
  } else {
    const auto json = nlohmann::json::parse(reply->body, nullptr, false);
    ASSERT_TRUE(json.is_object()) << reply->body;
    EXPECT_EQ(json["code"], service::error_row(c.kind).code) << reply->body;
    // The upstream's own words stay with the upstream.
    if (c.get_body.size() > 4) {
      EXPECT_EQ(reply->body.find(c.get_body), std::string::npos);
    }
  }
  // At most one GET: a relay that fetched again after a bad reply fails here.
  EXPECT_LE(origin->gets(), 1);
}

INSTANTIATE_TEST_SUITE_P(Upstreams, RelayFault, ::testing::ValuesIn(faults()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Relay, AnUpstreamCutShortIsNotAskedAgain) {
  // 100,000 bytes announced, 10 sent: asking again for the rest would splice other bytes in.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 100000\r\n\r\n";
  // No Connection: close here, so the reply ends only when the raw server stops sending.
  FaultyOrigin origin(head + kBody.substr(0, 10));
  std::string received;
  auto reply = client().Get(("/relay/" + token_for(origin.url("/video/cut.mp4"), false)).c_str(),
                            [&](const char* data, std::size_t size) {
                              received.append(data, size);
                              return true;
                            });
  // The client may get fewer bytes than promised, but those it gets must be the upstream's first
  // bytes in order, and the upstream sees one GET.
  EXPECT_LT(received.size(), 100000u);
  EXPECT_EQ(received, kBody.substr(0, received.size()));
  EXPECT_EQ(origin.gets(), 1);
}

// A large body from an upstream that serves ranges but does not announce them; every byte it
// sends is counted.
class LargeOrigin {
 public:
  // 64 << 20 is 67,108,864 bytes, so the last offset is 67,108,863.
  static constexpr std::size_t kSize = std::size_t{64} << 20;

  LargeOrigin() {
    server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // The library would announce ranges on a HEAD of its own accord.
      if (req.method == "HEAD") res.set_header("Accept-Ranges", "none");
      // The library passes the offset and length it wants, so a one-byte slice makes the provider
      // produce, and count, one byte.
      res.set_content_provider(kSize, "video/mp4",
                               [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 // At most 65,536 bytes per call; the library calls again for the
                                 // rest.
                                 const std::size_t piece = std::min<std::size_t>(length, 1 << 16);
                                 std::string bytes(piece, '\0');
                                 for (std::size_t i = 0; i < piece; ++i)
                                   bytes[i] = byte_at(offset + i);
                                 sent_ += piece;
                                 return sink.write(bytes.data(), piece);
                               });
    });
    server_.start();
  }
  // Bytes cycle through 23 letters, so neighbouring offsets differ; e.g. 67,108,863 mod 23 is 15,
  // giving 'p' as the last byte.
  static char byte_at(std::size_t offset) { return static_cast<char>('a' + offset % 23); }
  std::string url(const std::string& path) const { return server_.url(path); }
  std::size_t sent() const { return sent_; }

 private:
  testing_support::LocalServer server_;
  // Written on the server's thread while the test reads it.
  std::atomic<std::size_t> sent_{0};
};

// A suffix, an open end and an exact range, all naming the last byte, must each give a one-byte
// 206. The upstream never announces ranges yet produces only one byte, so the relay passes the
// range on instead of streaming 64 MiB to reach the end.
TEST_F(Relay, TheLastByteOfALargeVideoCostsOneByteUpstream) {
  const std::string last = std::to_string(LargeOrigin::kSize - 1);
  for (const std::string& range :
       {std::string("bytes=-1"), "bytes=" + last + "-", "bytes=" + last + "-" + last}) {
    // A fresh origin for each range, so sent() counts only that request.
    LargeOrigin origin;
    auto reply = relay_get(token_for(origin.url("/video/big.mp4"), false), range);
    ASSERT_TRUE(reply) << range;
    EXPECT_EQ(reply->status, 206) << range;
    EXPECT_EQ(reply->get_header_value("Content-Range"),
              "bytes " + last + "-" + last + "/" + std::to_string(LargeOrigin::kSize))
        << range;
    EXPECT_EQ(reply->body, std::string(1, LargeOrigin::byte_at(LargeOrigin::kSize - 1))) << range;
    // Not announced upstream, so not announced here.
    EXPECT_EQ(reply->get_header_value("Accept-Ranges"), "") << range;
    EXPECT_EQ(origin.sent(), 1u) << range;
  }
}

// Case is ignored ("VIDEO/MP4") and parameters after ';' do not count. The listed video, audio and
// image types, octet-stream and the playlist and manifest types pass. SVG, text, JSON, script, a
// bare "video/" and the empty string are refused.
TEST(RelayTypes, OnlyMediaGoesOut) {
  for (const char* type : {"video/mp4", "VIDEO/MP4", "video/mp2t", "audio/mpeg", "image/jpeg", "image/webp",
                           "application/octet-stream", "application/vnd.apple.mpegurl",
                           "application/x-mpegURL; charset=utf-8", "application/dash+xml"})
    EXPECT_TRUE(service::detail::relayable_type(type)) << type;
  for (const char* type : {"text/html", "text/html; charset=utf-8", "application/json", "text/plain",
                           "image/svg+xml", "application/xhtml+xml", "video/", "", "application/javascript"})
    EXPECT_FALSE(service::detail::relayable_type(type)) << type;
}

}  // namespace
