// Downloads that hold: what is not a video is not saved, a transfer that fails on the way is
// tried again, and one cut short continues where it stopped when the server allows it.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "resolve/media_kind.h"
#include "resolve/save_video.h"
#include "tests/resolve/download_fixture.h"
#include "tests/support/network_faults.h"

namespace resolve {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing_support::DownloadTest;

// Puts a second 'G' exactly 188 bytes after the first, with ten more bytes behind it; the 'G'
// alone case below has no such repeat.
TEST(MediaKind, FirstBytesTellAVideoOrAPictureFromAPage) {
  const std::string ts_packets = "G" + std::string(187, '\x10') + "G" + std::string(10, '\x10');
  struct Case {
    const char* what_it_proves;
    std::string head;
    MediaKind kind;
  };
  // The string constructors with an explicit length and the s suffix keep embedded NUL bytes,
  // which a plain C string would cut off.
  const Case cases[] = {
      {"MP4",
       std::string("\0\0\0\x18"
                   "ftypisom",
                   12),
       MediaKind::video},
      {"QuickTime movie box first", std::string("\0\0\x01\0moov", 8), MediaKind::video},
      {"Matroska / WebM", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81", MediaKind::video},
      {"FLV", "FLV\x01\x05\0\0\0"s, MediaKind::video},
      {"MPEG-TS: two packets in step", ts_packets, MediaKind::video},
      {"one 'G' is not a transport stream", "GIF is not here, G alone", MediaKind::unknown},
      {"JPEG", "\xFF\xD8\xFF\xE0\0\x10JFIF"s, MediaKind::picture},
      {"PNG", "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR"s, MediaKind::picture},
      {"GIF", "GIF89a\x01\0\x01\0"s, MediaKind::picture},
      {"WebP", "RIFF\x24\0\0\0WEBPVP8 "s, MediaKind::picture},
      {"RIFF that is not WebP", "RIFF\x24\0\0\0AVI LIST"s, MediaKind::unknown},
      {"an HTML page", "<!DOCTYPE html><html><head><title>403</title>", MediaKind::unknown},
      {"a JSON error", R"({"code":403,"msg":"forbidden"})", MediaKind::unknown},
      {"plain text", "Access denied", MediaKind::unknown},
      {"'ftyp' cut off",
       std::string("\0\0\0\x18"
                   "fty",
                   7),
       MediaKind::unknown},
      {"nothing", "", MediaKind::unknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(first_bytes_kind(c.head), c.kind) << c.what_it_proves;
}

// Case, surrounding spaces and parameters such as charset do not change the answer; octet-stream
// and an empty type are not documents.
TEST(MediaKind, DocumentTypesAreKnownWhateverTheirSpelling) {
  const std::pair<const char*, bool> cases[] = {
      {"text/html", true},
      {"Text/HTML; charset=UTF-8", true},
      {"text/plain", true},
      {"application/json", true},
      {" application/json ; charset=utf-8", true},
      {"application/problem+json", true},
      {"application/xml", true},
      {"application/xhtml+xml", true},
      {"application/javascript", true},
      {"video/mp4", false},
      {"image/jpeg", false},
      {"application/octet-stream", false},
      {"binary/octet-stream", false},
      {"", false},
  };
  for (const auto& [type, document] : cases)
    EXPECT_EQ(document_type(type), document) << type;
}

class DownloadHoldTest : public DownloadTest {
 protected:
  // The requests the media host got for `name`, with their Range header.
  std::vector<std::string> ranges_asked(const std::string& name) const {
    std::vector<std::string> ranges;
    for (const auto& request : service.requests_to(standin::kMediaHost, "/video/" + name))
      ranges.push_back(request.header("Range"));
    return ranges;
  }
};

// The decision rests on both the declared type and the first bytes: a document type fails even
// over video bytes, and page bytes fail even under video/mp4.
TEST_F(DownloadHoldTest, WhatIsNotAVideoOrAPictureIsAFailureWhateverItsStatus) {
  const std::string page = "<!DOCTYPE html><html><body>" + std::string(400, 'x') + "</body></html>";
  struct Case {
    const char* what_it_proves;
    std::string bytes;
    std::string content_type;
    SaveFailure failure;
    std::string reason;  // describe()'s words
  };
  const Case cases[] = {
      {"a 200 HTML page", page, "text/html; charset=utf-8", SaveFailure::not_media,
       "not a video (text/html; charset=utf-8)"},
      {"an HTML page that calls itself a video", page, "video/mp4", SaveFailure::not_media,
       "not a video (video/mp4)"},
      {"a short JSON error as octet-stream", R"({"code":403})", "application/octet-stream",
       SaveFailure::not_media, "not a video (application/octet-stream)"},
      {"a video called text/plain", standin::pattern_bytes(2000), "text/plain", SaveFailure::not_media,
       "not a video (text/plain)"},
      {"an MP4 with no type", standin::pattern_bytes(2000), "application/octet-stream", SaveFailure::none,
       "saved"},
      {"a JPEG where a video was expected", "\xFF\xD8\xFF\xE0" + std::string(300, 'j'), "image/jpeg",
       SaveFailure::none, "saved"},
  };
  // Each case gets its own file name, so media set for one case cannot reach another; the saved
  // files pile up in one folder.
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "kind" + std::to_string(++n) + ".mp4";
    service.set_media("/video/" + name, c.bytes, c.content_type);
    const SaveOutcome outcome = save_video(video_url(name), seams);
    EXPECT_EQ(outcome.failure, c.failure) << c.what_it_proves;
    EXPECT_EQ(describe(outcome), c.reason) << c.what_it_proves;
    EXPECT_EQ(outcome.status, 200) << c.what_it_proves;
    // A wrong kind is final at once: one try and no pause.
    EXPECT_EQ(outcome.tries, 1) << c.what_it_proves << ": a page is not retried";
    // saved() holds exactly when the outcome names a path.
    EXPECT_EQ(outcome.saved(), !outcome.path.empty()) << c.what_it_proves;
  }
  EXPECT_EQ(folder_entries().size(), 2u) << "only the MP4 and the JPEG; no part file is left";
  EXPECT_TRUE(pauses.empty());
}

// Retried failures wait 1000, 2000 and then 4000 ms, four tries at most; 404 and 403 are final at
// once.
TEST_F(DownloadHoldTest, TransientFailuresAreTriedAgainWithGrowingPauses) {
  using Pauses = std::vector<std::chrono::milliseconds>;
  struct Case {
    const char* what_it_proves;
    standin::Fault fault;
    SaveFailure failure;
    int status;
    int tries;
    Pauses pauses;
  };
  const Case cases[] = {
      {"a 503 followed by the video", {.status = 503, .times = 1}, SaveFailure::none, 200, 2, {1000ms}},
      {"two 502s, then the video", {.status = 502, .times = 2}, SaveFailure::none, 200, 3, {1000ms, 2000ms}},
      {"503 every time: four tries", {.status = 503}, SaveFailure::status, 503, 4, {1000ms, 2000ms, 4000ms}},
      {"a 404 is final", {.status = 404}, SaveFailure::status, 404, 1, {}},
      {"a 403 is final", {.status = 403, .times = 1}, SaveFailure::status, 403, 1, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "retry" + std::to_string(++n) + ".mp4";
    service.set_fault("/video/" + name, c.fault);
    // The fixture's pause records each wait instead of sleeping, and the list is cleared so it
    // holds this case's waits only.
    pauses.clear();
    const SaveOutcome outcome = save_video(video_url(name), seams);
    EXPECT_EQ(outcome.failure, c.failure) << c.what_it_proves;
    EXPECT_EQ(outcome.status, c.status) << c.what_it_proves;
    EXPECT_EQ(outcome.tries, c.tries) << c.what_it_proves;
    // Each try is exactly one request to the media host.
    EXPECT_EQ(ranges_asked(name).size(), static_cast<std::size_t>(c.tries)) << c.what_it_proves;
    EXPECT_EQ(pauses, c.pauses) << c.what_it_proves;
    if (outcome.saved()) {
      EXPECT_EQ(read_file(outcome.path), stamped(standin::kDefaultVideoSize)) << c.what_it_proves;
    }
  }
}

TEST_F(DownloadHoldTest, AClosedPortIsTriedFourTimesThenNamed) {
  // A port with nothing listening, so every try is refused.
  const std::string address = "http://127.0.0.1:" + std::to_string(testing_support::closed_port()) + "/v.mp4";
  // Straight to the closed port, not through the stand-in.
  const testing_support::ScopedEnv no_proxy("http_proxy", std::nullopt);
  const SaveOutcome outcome = save_video(address, seams);
  EXPECT_EQ(outcome.failure, SaveFailure::network);
  EXPECT_EQ(outcome.network, net::FetchError::refused);
  EXPECT_EQ(describe(outcome), "network: refused");
  EXPECT_EQ(outcome.tries, 4);
  // Four tries leave three pauses between them.
  EXPECT_EQ(pauses.size(), 3u);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{});
}

TEST_F(DownloadHoldTest, ABodyCutAtHalfResumesWithARangeOrStartsOver) {
  constexpr std::size_t kSize = 1 << 20;
  constexpr std::size_t kHalf = kSize / 2;
  // kHalf is 524288, so the resume asks for "bytes=524288-".
  const std::string from_half = "bytes=" + std::to_string(kHalf) + "-";
  struct Case {
    const char* what_it_proves;
    standin::Fault fault;
    bool resumed;
    std::vector<std::string> ranges;  // of each request, in order
  };
  const Case cases[] = {
      {"the server honours Range: the second request asks for the rest",
       {.cut_after = kHalf, .times = 1},
       true,
       {"", from_half}},
      {"the server ignores Range: the whole body again, the part file restarted",
       {.cut_after = kHalf, .ignore_range = true, .times = 1},
       false,
       {"", from_half}},
      {"cut twice, at the same byte: resumed twice",
       {.cut_after = kHalf, .times = 2},
       true,
       {"", from_half, from_half}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "cut" + std::to_string(++n) + ".mp4";
    service.set_video_size("/video/" + name, kSize);
    service.set_fault("/video/" + name, c.fault);
    std::vector<std::int64_t> seen;
    const SaveOutcome outcome =
        save_video(video_url(name), seams, [&](std::int64_t received, std::int64_t total) {
          if (total >= 0) seen.push_back(total);
          (void)received;
        });
    ASSERT_TRUE(outcome.saved()) << c.what_it_proves << ": " << describe(outcome);
    EXPECT_EQ(outcome.resumed, c.resumed) << c.what_it_proves;
    EXPECT_EQ(ranges_asked(name), c.ranges) << c.what_it_proves;
    EXPECT_EQ(read_file(outcome.path), stamped(kSize)) << c.what_it_proves << ": every byte in its place";
    for (const std::int64_t total : seen)
      EXPECT_EQ(total, static_cast<std::int64_t>(kSize))
          << c.what_it_proves << ": progress counts the whole video";
  }
  // One saved file per case and no part file beside them.
  EXPECT_EQ(folder_entries().size(), std::size(cases)) << "no part file is left";
}

// Every try is cut after 1000 bytes, so each retry resumes from byte 1000 and the fourth cut ends
// the save with nothing left in the folder.
TEST_F(DownloadHoldTest, ACutThatNeverHealsFailsAfterFourTriesAndLeavesNothing) {
  service.set_fault("/video/never.mp4", {.cut_after = 1000});
  const SaveOutcome outcome = save_video(video_url("never.mp4"), seams);
  EXPECT_EQ(outcome.failure, SaveFailure::network);
  EXPECT_EQ(outcome.network, net::FetchError::cut_short);
  EXPECT_EQ(outcome.tries, 4);
  EXPECT_EQ(ranges_asked("never.mp4"),
            (std::vector<std::string>{"", "bytes=1000-", "bytes=1000-", "bytes=1000-"}));
  EXPECT_EQ(folder_entries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace resolve
