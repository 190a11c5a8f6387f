// Meipai against its hosts played on 127.0.0.1: the page read with a desktop agent, its fields
// read from the elements, and the data-video attribute decoded.

#include <gtest/gtest.h>

#include <cstdio>

#include "service/sites/sites.h"
#include "tests/sites/fake_sites.h"

namespace {

using service::ErrorKind;
using service::Work;
using sites_testing::FakeSites;
using sites_testing::header_of;
using sites_testing::is_error;
using sites_testing::is_work;
using sites_testing::SiteUpstream;

// Tests the extractor from make_meipai against a local work page served by FakeSites. page()
// builds that page, and its data-video attribute carries the video address. encode() and base64()
// reproduce the site's encoding, so addresses can round-trip through the extractor's decoding. The
// fixture serves page(sample) at work_path; tests override that reply and check the Work's fields,
// the single request made, and the ErrorKind for each bad body or status.
constexpr std::string_view work_path = "/video/650/6949941467138782911";
// The example the site's obfuscation is documented with: key 4213, junk "Qz" and "kXw".
constexpr std::string_view sample = "5701Ly9tQzdnZpZGVvLmV4YW1wbGUvNjk0OTk0MTQ2NzEzODc4MjkxMS5tcDQkXw=";
// The address the extractor reads out of sample in the tests below.
constexpr std::string_view sample_video = "https://mvvideo.example/6949941467138782911.mp4";

// Standard base64 with = padding. bits is never cleared: older bits shift off the top, and the
// 0x3F mask keeps only the six wanted. Example: "ab" is 0x61 0x62, read as 011000 010110 with the
// leftover 0010 padded to 001000, giving "YWI=".
std::string base64(std::string_view text) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (unsigned char c : text) {
    bits = (bits << 8) | c;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += alphabet[(bits >> count) & 0x3F];
    }
  }
  if (count > 0) out += alphabet[(bits << (6 - count)) & 0x3F];
  while (out.size() % 4)
    out += '=';
  return out;
}

// The site's encoding, as documented: base64 of the protocol-relative address, junk of d3
// characters put d2 before the end, junk of d1 at offset d0, then the key's hex reversed.
std::string encode(std::string_view address, unsigned key, std::string_view junk1, std::string_view junk2) {
  const std::string digits = std::to_string(key);
  // The key's first and third decimal digits set the two offsets, so keys need at least three
  // digits. Example: key 5111 gives d0 = 5 and d2 = 1.
  const std::size_t d0 = digits[0] - '0', d2 = digits[2] - '0';
  std::string body = base64(address);
  // junk2 goes in first, d2 characters before the end of the bare base64. junk1 then goes in at
  // d0, counted from the start of that longer text.
  body.insert(body.size() - d2, junk2);
  body.insert(d0, junk1);
  char hex[8];
  // %04x keeps the hex four digits wide for keys below 65536. 5111 is 13f7, written reversed as
  // 7f31 ahead of the body.
  std::snprintf(hex, sizeof hex, "%04x", key);
  const std::string key_hex(hex);
  return std::string(key_hex.rbegin(), key_hex.rend()) + body;
}

// The cover comes from the image inside #detailVideo, and the author from the avatar and name
// link. Leaving out the h1 forces the title to come from the meta description. An empty data_video
// drops the whole element.
std::string page(std::string_view data_video, bool with_title = true) {
  std::string html = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<meta name="description" content="描述里的标题"></head><body>
<div id="detailVideo"><img src="https://mvimg10.meitudata.com/5f6e.jpg!thumb480"></div>)";
  if (with_title) html += R"(<h1 class="detail-cover-title">美拍 标题</h1>)";
  html += R"(<img class="detail-avatar" alt="作者" src="//mvavatar2.meitudata.com/a.jpg">
<div class="detail-name"><a href="/user/123456">作者</a></div>)";
  if (!data_video.empty())
    html += R"(<div id="shareMediaBtn" data-video=")" + std::string(data_video) + R"("></div>)";
  return html + "</body></html>";
}

class MeipaiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sites.valid()) << "no openssl command to make test certificates";
    sites.reply("www.meipai.com", std::string(work_path), 200, page(sample));
  }
  service::Outcome resolve(std::string_view link) { return extractor->resolve(link, upstream); }

  FakeSites sites;
  SiteUpstream upstream{sites};
  std::unique_ptr<service::Extractor> extractor = service::sites::make_meipai();
};

TEST_F(MeipaiTest, AppShareLinkGivesTheDecodedVideo) {
  const auto outcome = resolve(
      "http://www.meipai.com/video/650/"
      "6949941467138782911?client_id=1089857302&utm_media_id=6949941467138782911"
      "&utm_source=meipai_share&utm_term=meipai_android");
  ASSERT_TRUE(is_work(outcome));
  const Work& work = std::get<Work>(outcome);
  EXPECT_EQ(work.route, "M1");
  ASSERT_EQ(work.videos.size(), 1u);
  EXPECT_EQ(work.videos[0].url, sample_video);
  EXPECT_EQ(work.title, "美拍 标题");
  EXPECT_EQ(work.cover.url, "https://mvimg10.meitudata.com/5f6e.jpg!thumb480");
  EXPECT_EQ(work.author, "作者");
  const auto seen = sites.seen();
  ASSERT_EQ(seen.size(), 1u);
  // One request only, sent as a Windows desktop browser; the link's share query does not change
  // which page is read.
  EXPECT_NE(header_of(seen[0], "User-Agent").find("Windows NT 10.0"), std::string::npos);
  EXPECT_EQ(service::sites::make_meipai()->service_path(), "/video/meipai");
}

TEST_F(MeipaiTest, RedirectsToTheSecurePageAreFollowedAndTheMetaGivesTheTitle) {
  // The /media/ link only redirects. The page behind it has no h1, so the title must come from the
  // meta description.
  sites.redirect("www.meipai.com", "/media/6949941467138782911",
                 "https://www.meipai.com/video/650/6949941467138782911");
  sites.reply("www.meipai.com", std::string(work_path), 200, page(sample, false));
  const auto outcome = resolve("http://www.meipai.com/media/6949941467138782911");
  ASSERT_TRUE(is_work(outcome));
  EXPECT_EQ(std::get<Work>(outcome).title, "描述里的标题");
  EXPECT_EQ(std::get<Work>(outcome).videos.at(0).url, sample_video);
}

TEST(MeipaiDecode, EncodedAddressesRoundTrip) {
  struct Case {
    std::string address;
    unsigned key;
    std::string junk1, junk2;
  };
  // Each junk string is as long as the key digit reserved for it. For 4213, "Qz" matches digit 2
  // and "kXw" digit 3; for 7382, "pqr" matches 3 and "mn" 2. encode() does not check this, so new
  // cases must keep it.
  const Case cases[] = {
      {"//mvvideo.example/6949941467138782911.mp4", 4213, "Qz", "kXw"},
      {"//mvvideo10.meitudata.com/5f6e1234_H264_1_2f4.mp4?k=1", 9999, "ABCDEFGHI", "zyxwvutsr"},
      {"//a.example/b.mp4", 5111, "Q", "w"},
      {"//mvvideo.example/x.mp4", 7382, "pqr", "mn"},
  };
  FakeSites sites;
  ASSERT_TRUE(sites.valid());
  SiteUpstream upstream(sites);
  const auto extractor = service::sites::make_meipai();
  for (const Case& c : cases) {
    const std::string encoded = encode(c.address, c.key, c.junk1, c.junk2);
    SCOPED_TRACE(encoded);
    ASSERT_FALSE(encoded.empty());
    sites.reply("www.meipai.com", std::string(work_path), 200, page(encoded));
    const auto outcome = extractor->resolve("https://www.meipai.com" + std::string(work_path), upstream);
    ASSERT_TRUE(is_work(outcome));
    // The encoded address is protocol-relative, so the work's URL is it with https: in front.
    EXPECT_EQ(std::get<Work>(outcome).videos.at(0).url, "https:" + c.address);
  }
}

TEST_F(MeipaiTest, FailuresMapToTheTaxonomy) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    ErrorKind kind;
  };
  // "0100" read back reversed is hex 0010, that is 16, too few decimal digits to give the offsets.
  // "5701Ly" leaves a two-character body, shorter than the junk positions. "!!" lies outside the
  // base64 alphabet, and "57" is shorter than a key.
  const Case cases[] = {
      {"no data-video", 200, page(""), ErrorKind::upstream_changed},
      {"key not hex", 200, page("zzzzLy9tQzdnZpZGVv"), ErrorKind::upstream_changed},
      {"key too small", 200, page("0100Ly9tQzdnZpZGVv"), ErrorKind::upstream_changed},
      {"junk past the end", 200, page("5701Ly"), ErrorKind::upstream_changed},
      {"not base64", 200, page("5701Ly9tQzdnZp!!GVvLmV4YW1wbGUvNjk0OTk0MTQ2NzEzODc4MjkxMS5tcDQkXw="),
       ErrorKind::upstream_changed},
      {"too short", 200, page("57"), ErrorKind::upstream_changed},
      {"gone", 404, "", ErrorKind::work_unavailable},
      {"blocked", 403, "", ErrorKind::risk_control},
      {"down", 500, "", ErrorKind::upstream_unreachable},
  };
  // Bodies aside, status 404 maps to work_unavailable, 403 to risk_control and 500 to
  // upstream_unreachable.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sites.reply("www.meipai.com", std::string(work_path), c.status, c.body);
    EXPECT_TRUE(is_error(resolve("https://www.meipai.com" + std::string(work_path)), c.kind));
  }
}

TEST_F(MeipaiTest, OlderPagesWithAPlainAddressStillWork) {
  // A value that already is a full address is taken as it stands, without decoding.
  sites.reply("www.meipai.com", std::string(work_path), 200, page("https://mvvideo.example/plain.mp4"));
  const auto outcome = resolve("https://www.meipai.com" + std::string(work_path));
  ASSERT_TRUE(is_work(outcome));
  EXPECT_EQ(std::get<Work>(outcome).videos.at(0).url, "https://mvvideo.example/plain.mp4");
}

TEST_F(MeipaiTest, PagesThatAreNotWorksAreRefusedWithoutARequest) {
  for (std::string_view link : {"https://www.meipai.com/", "https://www.meipai.com/user/123456"}) {
    EXPECT_TRUE(is_error(resolve(link), ErrorKind::unsupported_link)) << link;
  }
  // The home page and a user page are refused from the address alone, so not one request was sent.
  EXPECT_TRUE(sites.seen().empty());
}

}  // namespace
