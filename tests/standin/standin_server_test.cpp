/*
 * Tests StandinServer end to end over raw sockets and an HTTP proxy client. Requests are built by
 * hand, either as absolute-form GETs or as service POSTs shaped like the program's own. They go
 * through raw_exchange to the server's port. The server routes by host among the API, front-end,
 * publisher and media names. It records every request, attaches a check verdict to service POSTs,
 * and can be bent by replies, media settings and faults. The StandinTest fixture starts a fresh
 * server for each test. Tests that need cookies first fetch the front page and echo its Set-Cookie
 * pairs back.
 */
#include "tools/standin/standin_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "resolve/hosts.h"
#include "tests/standin/wire.h"
#include "tests/support/gbk.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using standin_test::crc32_decimal;
using standin_test::gunzip;
using standin_test::percent_encode;
using standin_test::raw_exchange;
using standin_test::RawReply;
using testing_support::gbk;

// The host names the server routes on, copied into strings so they can be concatenated.
const std::string kApi(resolve::hosts::kApiHost);
const std::string kFrontEnd(resolve::hosts::kFrontEndHost);
const std::string kPublisher(resolve::hosts::kPublisherHost);
const std::string kMedia(kMediaHost);

// Builds an absolute-form GET, the form a client sends to a proxy. It also repeats the host in a
// Host header and asks the server to close after replying.
std::string get_request(const std::string& host, const std::string& path) {
  return "GET http://" + host + path + " HTTP/1.1\r\nHost: " + host +
         "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
}

// The pieces of a service POST; each defaults to what the program sends.
struct Post {
  // Each field defaults to what the program sends, so a test names only what it changes.
  std::string path = "/video/douyin";
  std::string link_gbk = "https://v.douyin.example/iRNBho6u/";
  std::string link_utf8 = "https://v.douyin.example/iRNBho6u/";
  std::string r = "6153901471";
  // nullopt means the correct signature is computed. An empty string is a real, empty s.
  std::optional<std::string> s{};  // the right signature unless set
  // Left empty, no Cookie line is sent at all, as in the "no cookies at all" case.
  std::string cookie{};            // the Cookie header's value; none when empty
  // Runs after the Cookie line is added, so it can change any line. The indexes follow the block
  // order below, for example 2 is Accept-Language.
  std::function<void(std::vector<std::string>&)> edit_headers{};
};

std::string service_post(const Post& post) {
  // The signature uses link_utf8, while the body carries link_gbk. Setting both to GBK bytes is
  // how a test signs over the wrong encoding.
  std::string s = post.s.value_or(crc32_decimal(post.link_utf8 + "@" + post.r));
  std::string body = "link=" + percent_encode(post.link_gbk) + "&r=" + post.r + "&s=" + s;
  std::vector<std::string> lines = {
      "Accept: application/json, text/javascript, */*; q=0.01",
      "Accept-Encoding: gzip, deflate",
      "Accept-Language: zh-CN,zh;q=0.9",
      "Connection: close",
      "Content-Length: " + std::to_string(body.size()),
      "Content-Type: application/x-www-form-urlencoded; charset=UTF-8",
      "Host: " + kApi,
      "Origin: http://" + kFrontEnd,
      "User-Agent: Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/66.0.3359.181 Safari/537.36",
      "Referer: http://" + kApi + post.path,
  };
  if (!post.cookie.empty()) lines.push_back("Cookie: " + post.cookie);
  if (post.edit_headers) post.edit_headers(lines);
  // The request line uses absolute form, as through a proxy.
  std::string request = "POST http://" + kApi + post.path + " HTTP/1.1\r\n";
  for (const auto& line : lines)
    request += line + "\r\n";
  // A blank line ends the headers; the body follows with no trailing line break.
  return request + "\r\n" + body;
}

class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override { server.start(); }

  RawReply exchange(const std::string& request, int timeout_ms = 5000) {
    return raw_exchange(server.port(), request, timeout_ms);
  }

  // The Cookie header a browser would send after the front-end page: its name=value pairs.
  std::string cookies_from_front_page() {
    auto page = exchange(get_request(kFrontEnd, "/"));
    std::string cookie;
    for (const auto& set_cookie : page.headers("Set-Cookie")) {
      if (!cookie.empty()) cookie += "; ";
      cookie += set_cookie.substr(0, set_cookie.find(';'));
    }
    return cookie;
  }

  StandinServer server;
};

// The two Set-Cookie headers must carry the server's two front cookies in order, each with path=/.
// Only the second has expires and HttpOnly, and the two values must differ.
TEST_F(StandinTest, FrontPageSetsTwoCookiesWithAttributes) {
  auto page = exchange(get_request(kFrontEnd, "/"));
  ASSERT_EQ(page.status, 200);
  auto set_cookies = page.headers("Set-Cookie");
  auto expected = server.front_cookies();
  ASSERT_EQ(set_cookies.size(), 2u);
  ASSERT_EQ(expected.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(set_cookies[i].substr(0, set_cookies[i].find(';')), expected[i].pair());
    EXPECT_NE(set_cookies[i].find("; path=/"), std::string::npos) << set_cookies[i];
  }
  EXPECT_NE(set_cookies[1].find("expires="), std::string::npos);
  EXPECT_NE(set_cookies[1].find("HttpOnly"), std::string::npos);
  EXPECT_NE(expected[0].value, expected[1].value);
}

TEST_F(StandinTest, GoodRequestGetsGzipReplyInEachSiteShape) {
  std::string cookie = cookies_from_front_page();
  // Each site's reply shape decides the expected JSON fragments. "single" gives one video and one
  // cover string, "list" gives arrays of three videos and two covers, and "download_list" wraps
  // two video URLs in a download array.
  for (const auto& site : kServiceSites) {
    std::string name(site.name);
    std::string video = "http://" + kMedia + "/video/" + name + "/";
    std::string cover = "http://" + kMedia + "/cover/" + name + "/";
    std::string want_video, want_cover;
    switch (site.shape) {
      case ReplyShape::single:
        want_video = "\"video\":\"" + video + "1.mp4\"";
        want_cover = "\"cover\":\"" + cover + "1.png\"";
        break;
      case ReplyShape::list:
        want_video = "\"video\":[\"" + video + "1.mp4\",\"" + video + "2.mp4\",\"" + video + "3.mp4\"]";
        want_cover = "\"cover\":[\"" + cover + "1.png\",\"" + cover + "2.png\"]";
        break;
      case ReplyShape::download_list:
        want_video =
            "\"video\":{\"download\":[{\"url\":\"" + video + "1.mp4\"},{\"url\":\"" + video + "2.mp4\"}]}";
        want_cover = "\"cover\":\"" + cover + "1.png\"";
        break;
    }
    // Clearing the records first means requests_to finds exactly this site's request.
    server.clear_requests();
    auto reply = exchange(service_post({.path = std::string(site.path), .cookie = cookie}));
    ASSERT_EQ(reply.status, 200) << site.path;
    EXPECT_EQ(reply.header("Content-Encoding"), "gzip") << site.path;
    // A successful reply also sets the server's reply cookie.
    EXPECT_EQ(reply.header("Set-Cookie"), server.reply_cookie().set_cookie()) << site.path;
    std::string json = gunzip(reply.body);
    // rfind from position 0 is a starts-with check: the JSON must begin with code 200.
    EXPECT_EQ(json.rfind("{\"code\":200,", 0), 0u) << json;
    EXPECT_NE(json.find("\"text\":\"" + std::string(site.title_utf8) + "\""), std::string::npos) << json;
    EXPECT_NE(json.find(want_video), std::string::npos) << json;
    EXPECT_NE(json.find(want_cover), std::string::npos) << json;
    auto recorded = server.requests_to(kApi, site.path);
    ASSERT_EQ(recorded.size(), 1u);
    ASSERT_TRUE(recorded[0].verdict.has_value());
    // On failure, the complaints are printed to show which check refused the request.
    EXPECT_TRUE(recorded[0].verdict->accepted()) << ::testing::PrintToString(recorded[0].verdict->complaints);
  }
}

// A configured title containing a quote and a backslash must be JSON-escaped. With video_as_list
// set, the videos come as an array while the single cover stays a string.
TEST_F(StandinTest, ConfiguredReplyInflatesToExactJson) {
  // 标题 "带引号" in UTF-8: the quotes inside must come out escaped.
  server.set_reply("/video/kuaishou", {.title = "标题 \"q\" \\",
                                       .videos = {"http://m.example/a.mp4", "http://m.example/b.mp4"},
                                       .covers = {"http://m.example/c.jpg"},
                                       .video_as_list = true});
  // raw_body replaces the generated JSON and is sent as given, gzip-compressed like any reply.
  server.set_reply("/video/meipai", {.raw_body = "{\"data\":{\"text\":7}}"});
  std::string cookie = cookies_from_front_page();

  auto kuaishou = exchange(service_post({.path = "/video/kuaishou", .cookie = cookie}));
  EXPECT_EQ(gunzip(kuaishou.body),
            "{\"code\":200,\"msg\":\"success\",\"data\":{\"text\":\"标题 \\\"q\\\" \\\\\","
            "\"cover\":\"http://m.example/c.jpg\",\"video\":[\"http://m.example/a.mp4\",\"http://m.example/"
            "b.mp4\"]}}");
  auto meipai = exchange(service_post({.path = "/video/meipai", .cookie = cookie}));
  EXPECT_EQ(gunzip(meipai.body), "{\"data\":{\"text\":7}}");
}

// A refused request still gets HTTP 200 and a gzip body. The JSON code names the failed check: 400
// for the signature, 401 for the cookies, 403 for the header block. The refusal carries no data
// key.
TEST_F(StandinTest, RefusedRequestsGetAnErrorJson) {
  std::string cookie = cookies_from_front_page();
  // Only the first name=value pair, so one of the two required cookies is missing.
  auto first_pair = cookie.substr(0, cookie.find(';'));
  struct Case {
    const char* what_it_proves;
    Post post;
    std::string code;
  } cases[] = {
      {"a wrong signature", {.s = "12345", .cookie = cookie}, "400"},
      {"an empty signature", {.s = "", .cookie = cookie}, "400"},
      {"a signature over the GBK link (Chinese link)",
       {.link_gbk = gbk("中文"), .link_utf8 = gbk("中文"), .cookie = cookie},
       "400"},
      {"no cookies at all", {}, "401"},
      {"one of the two cookies", {.cookie = first_pair}, "401"},
      {"a header of the block changed",
       {.cookie = cookie,
        .edit_headers = [](std::vector<std::string>& lines) { lines[2] = "Accept-Language: en-US"; }},
       "403"},
  };
  for (const auto& c : cases) {
    server.clear_requests();
    auto reply = exchange(service_post(c.post));
    ASSERT_EQ(reply.status, 200) << c.what_it_proves;
    EXPECT_EQ(reply.header("Content-Encoding"), "gzip") << c.what_it_proves;
    std::string json = gunzip(reply.body);
    EXPECT_EQ(json.rfind("{\"code\":" + c.code + ",\"msg\":\"", 0), 0u) << c.what_it_proves << ": " << json;
    EXPECT_EQ(json.find("\"data\""), std::string::npos) << c.what_it_proves;
    // Clearing the records before each case leaves only this case's POST, whatever its path.
    auto recorded = server.requests_to(kApi);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_FALSE(recorded[0].verdict->accepted()) << c.what_it_proves;
  }
}

// A link signed over its UTF-8 text is accepted although the form carries GBK. The recorded
// verdict keeps the link in GBK bytes.
TEST_F(StandinTest, AChineseLinkSignedOverUtf8IsAccepted) {
  auto reply = exchange(service_post({.link_gbk = "https://v.douyin.example/" + gbk("中文"),
                                      .link_utf8 = "https://v.douyin.example/中文",
                                      .cookie = cookies_from_front_page()}));
  EXPECT_EQ(gunzip(reply.body).rfind("{\"code\":200,", 0), 0u);
  EXPECT_EQ(server.requests_to(kApi).at(0).verdict->link, "https://v.douyin.example/" + gbk("中文"));
}

// An absolute-form target decides the host by itself, even against a different Host header. An
// origin-form target is routed by the Host header, whose case and port are ignored.
TEST_F(StandinTest, RoutesByHostInEitherTargetForm) {
  struct Case {
    const char* what_it_proves;
    std::string request;
    int status;
    std::string body;
  } cases[] = {
      {"absolute-form target", get_request(kPublisher, "/ruanjian/sp/banben.txt"), 200, "2.1"},
      {"absolute-form target with a port and a query",
       "GET http://" + kPublisher +
           ":80/ruanjian/xzdz.txt?x=1 HTTP/1.1\r\nHost: elsewhere\r\nConnection: close\r\n\r\n",
       200, std::string(kDefaultDownloadAddress)},
      {"origin-form target routed by Host",
       "GET /ruanjian/sp/banben.txt HTTP/1.1\r\nHost: WWW.Publisher.Example:80\r\nConnection: close\r\n\r\n",
       200, "2.1"},
      {"HTTP/1.0 as the update check sends it",
       "GET http://" + kPublisher + "/ruanjian/sp/banben.txt HTTP/1.0\r\nAccept: */*\r\n\r\n", 200, "2.1"},
      {"the same path on another host", get_request(kFrontEnd, "/ruanjian/sp/banben.txt"), 404, "Not Found"},
      {"an unknown host", get_request("www.example.com", "/"), 404, "Unknown host"},
      {"a GET to a service path", get_request(kApi, "/video/douyin"), 405, "Method Not Allowed"},
  };
  for (const auto& c : cases) {
    auto reply = exchange(c.request);
    EXPECT_EQ(reply.status, c.status) << c.what_it_proves;
    EXPECT_EQ(reply.body, c.body) << c.what_it_proves;
  }
}

// httplib, when given a proxy, sends absolute-form targets. With keep-alive on, both GETs share
// one connection, so the server must handle more than one request per connection.
TEST_F(StandinTest, ReachableThroughAnHttpProxyClient) {
  server.set_publisher_file(kVersionPath, "2.2\r\n");
  httplib::Client client(kPublisher, 80);
  client.set_proxy("127.0.0.1", server.port());
  client.set_keep_alive(true);
  auto first = client.Get(std::string(kVersionPath));
  auto second = client.Get(std::string(kVersionPath));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, "2.2\r\n");
  EXPECT_EQ(second->body, "2.2\r\n");
  auto recorded = server.requests_to(kPublisher, kVersionPath);
  ASSERT_EQ(recorded.size(), 2u) << "both requests on one kept-alive connection";
  // The target is recorded exactly as the client wrote it, including the explicit :80.
  EXPECT_EQ(recorded[0].target, "http://" + kPublisher + ":80" + std::string(kVersionPath));
}

// Header lines are recorded verbatim, with their case, spacing and order. header() matches names
// in any case and trims the value, so "  B " reads as "B". path drops the query, while target
// keeps it.
TEST_F(StandinTest, RecordsRequestsAsReceived) {
  std::string request = "POST http://" + kApi +
                        "/video/none?q=%41 HTTP/1.1\r\n"
                        "x-second:  B \r\nHost: " +
                        kApi + "\r\nX-First: a\r\nContent-Length: 3\r\nConnection: close\r\n\r\nxyz";
  exchange(request);
  auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 1u);
  const auto& seen = recorded[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "http://" + kApi + "/video/none?q=%41");
  EXPECT_EQ(seen.version, "HTTP/1.1");
  EXPECT_EQ(seen.host, kApi);
  EXPECT_EQ(seen.path, "/video/none");
  EXPECT_EQ(seen.header_lines, (std::vector<std::string>{"x-second:  B ", "Host: " + kApi, "X-First: a",
                                                         "Content-Length: 3", "Connection: close"}));
  EXPECT_EQ(seen.header("X-SECOND"), "B");
  EXPECT_EQ(seen.body, "xyz");
  // Only POSTs to a site's service path get a verdict.
  EXPECT_FALSE(seen.verdict.has_value()) << "not a site path";
  server.clear_requests();
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(StandinTest, BodyLongerThanAnnouncedIsRefused) {
  std::string cookie = cookies_from_front_page();
  std::string request = service_post({.cookie = cookie});
  // Announce 10 bytes fewer than the body holds.
  auto at = request.find("Content-Length: ") + 16;
  auto end = request.find("\r\n", at);
  // Announcing 10 bytes fewer leaves 10 body bytes after the announced end, which the length check
  // must catch.
  request.replace(at, end - at, std::to_string(std::stoul(request.substr(at, end - at)) - 10));
  exchange(request, 1000);
  auto recorded = server.requests_to(kApi, "/video/douyin");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_FALSE(recorded[0].verdict->content_length_ok);
}

TEST_F(StandinTest, BodyShorterThanAnnouncedIsRecordedAndRefused) {
  std::string request = service_post({.cookie = cookies_from_front_page()});
  auto at = request.find("Content-Length: ") + 16;
  // The announced length no longer matches the body actually sent.
  request.replace(at, request.find("\r\n", at) - at, "245");  // the stored block's value
  auto reply = exchange(request);
  EXPECT_TRUE(gunzip(reply.body).rfind("{\"code\":403,", 0) == 0) << gunzip(reply.body);
  auto recorded = server.requests_to(kApi, "/video/douyin");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_FALSE(recorded[0].verdict->content_length_ok);
  // The form that did arrive is complete, so only the length check fails and the reply is 403.
  EXPECT_TRUE(recorded[0].verdict->signature_ok) << "the body that did arrive is whole";
}

// The PNG's chunks carry valid CRCs and its pixels inflate to 2 rows of a filter byte and 2 RGB pixels.
TEST(DefaultCover, IsAValidPng) {
  const std::string& png = default_cover_png();
  // The fixed 8-byte PNG signature.
  ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
  std::size_t at = 8;
  std::string idat;
  std::vector<std::string> types;
  while (at + 12 <= png.size()) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(png[i]); };
    std::size_t length = (byte(at) << 24) | (byte(at + 1) << 16) | (byte(at + 2) << 8) | byte(at + 3);
    // Type plus data, the span the chunk CRC covers.
    std::string typed = png.substr(at + 4, 4 + length);
    std::string stored = png.substr(at + 8 + length, 4);
    // The shifts are done on int, which can turn negative when the top byte is 0x80 or more.
    // Masking with an unsigned long brings the value back to the unsigned 32 bits before comparing
    // in decimal.
    EXPECT_EQ(std::to_string((byte(at + 8 + length) << 24 | byte(at + 9 + length) << 16 |
                              byte(at + 10 + length) << 8 | byte(at + 11 + length)) &
                             0xFFFFFFFFul),
              crc32_decimal(typed))
        << typed.substr(0, 4);
    types.push_back(typed.substr(0, 4));
    // IDAT data may be split over several chunks; they are joined before inflating.
    if (types.back() == "IDAT") idat += typed.substr(4);
    at += 12 + length;
  }
  EXPECT_EQ(at, png.size());
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  unsigned char pixels[64];
  uLongf size = sizeof pixels;
  ASSERT_EQ(uncompress(pixels, &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()), Z_OK);
  // Each of the 2 rows has one filter byte and 2 pixels of 3 bytes: 2 × (1 + 6) = 14.
  EXPECT_EQ(size, 2u * (1 + 2 * 3));
}

// A video set to a size is served as that many bytes of the deterministic pattern. Other video
// paths use the default size, and cover paths without their own media get the default PNG.
// Anything else on the media host is 404.
TEST_F(StandinTest, ServesMedia) {
  server.set_video_size("/video/big.mp4", 300000);
  std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(50, '\0') + "\xFF\xD9";
  server.set_media("/cover/a.jpg", jpeg);
  server.set_default_video_size(777);

  auto big = exchange(get_request(kMedia, "/video/big.mp4"));
  EXPECT_EQ(big.header("Content-Length"), "300000");
  EXPECT_EQ(big.body.size(), 300000u);
  EXPECT_TRUE(big.body == pattern_bytes(300000)) << "the deterministic pattern";
  // pattern_bytes(n, offset) is the slice starting at offset of the same endless pattern, so 10
  // bytes from 5 equal bytes 5 to 14 of the first 15.
  EXPECT_EQ(pattern_bytes(10, 5), pattern_bytes(15).substr(5)) << "a slice of the same pattern";

  auto other = exchange(get_request(kMedia, "/video/douyin/1.mp4"));
  EXPECT_EQ(other.body.size(), 777u);

  auto cover = exchange(get_request(kMedia, "/cover/a.jpg"));
  EXPECT_EQ(cover.body, jpeg);
  EXPECT_EQ(cover.header("Content-Type"), "image/jpeg");

  auto default_cover = exchange(get_request(kMedia, "/cover/douyin/1.png"));
  EXPECT_EQ(default_cover.body, default_cover_png());
  EXPECT_EQ(default_cover.header("Content-Type"), "image/png");

  EXPECT_EQ(exchange(get_request(kMedia, "/elsewhere.bin")).status, 404);
}

TEST_F(StandinTest, ServesMediaDirectoryFiles) {
  // The directory name carries the bound port, so each server instance gets its own directory.
  auto dir = std::filesystem::temp_directory_path() / ("standin-media-" + std::to_string(server.port()));
  std::filesystem::create_directories(dir / "cover");
  const std::string webp("RIFF\x10\0\0\0WEBPVP8 ", 16);
  std::ofstream(dir / "cover" / "pic.webp", std::ios::binary) << webp;
  server.set_media_dir(dir);
  auto reply = exchange(get_request(kMedia, "/cover/pic.webp"));
  // The content type follows the file's .webp extension.
  EXPECT_EQ(reply.header("Content-Type"), "image/webp");
  EXPECT_EQ(reply.body, webp);
  // A path containing ".." is not served from the directory and falls back to the default cover.
  EXPECT_EQ(exchange(get_request(kMedia, "/cover/../cover/pic.webp")).body, default_cover_png())
      << "no climbing out of the directory";
  std::filesystem::remove_all(dir);
}

// Faults are keyed by a path or a full URL. A path's own fault is used instead of the global one:
// the version file stays 404, while the download-address path, which has no fault of its own, gets
// the global 503. The per-path faults here set no status, so those POSTs keep 200.
TEST_F(StandinTest, FaultsShapeTheAnswer) {
  std::string cookie = cookies_from_front_page();
  server.set_fault("/video/douyin", {.uncompressed = true});
  server.set_fault("http://" + kApi + "/video/huoshan", {.not_json = true});
  server.set_fault("/video/momo", {.uncompressed = true, .not_json = true});
  server.set_fault(std::string(kVersionPath), {.status = 404});
  server.set_global_fault({.status = 503});
  server.set_fault("http://" + kMedia + "/video/cut.mp4", {.cut_after = 300});
  server.set_video_size("/video/cut.mp4", 10000);

  // uncompressed drops gzip, so the JSON arrives as plain text with no Content-Encoding.
  auto plain = exchange(service_post({.cookie = cookie}));
  EXPECT_EQ(plain.header("Content-Encoding"), "");
  EXPECT_EQ(plain.body.rfind("{\"code\":200,", 0), 0u) << plain.body;

  // not_json swaps the JSON for an HTML page, still gzipped unless uncompressed is also set.
  auto html = gunzip(exchange(service_post({.path = "/video/huoshan", .cookie = cookie})).body);
  EXPECT_EQ(html.rfind("<html>", 0), 0u) << html;
  auto plain_html = exchange(service_post({.path = "/video/momo", .cookie = cookie}));
  EXPECT_EQ(plain_html.body.rfind("<html>", 0), 0u);

  EXPECT_EQ(exchange(get_request(kPublisher, std::string(kVersionPath))).status, 404);
  EXPECT_EQ(exchange(get_request(kPublisher, std::string(kDownloadAddressPath))).status, 503)
      << "global fault";

  auto cut = exchange(get_request(kMedia, "/video/cut.mp4"));
  EXPECT_EQ(cut.header("Content-Length"), "10000");
  // cut_after 300 announces all 10000 bytes but sends only the first 300 of the pattern before
  // closing.
  EXPECT_EQ(cut.body, pattern_bytes(300)) << "fewer bytes than announced, then the close";

  // clear_faults also clears the global fault, so the version file answers "2.1" again.
  server.clear_faults();
  EXPECT_EQ(exchange(get_request(kPublisher, std::string(kVersionPath))).body, "2.1");
}

// The elapsed times are lower bounds only: a 300 ms delay before replying, and 4000 bytes sent in
// 1000-byte pieces with 100 ms between them.
TEST_F(StandinTest, SlowFaultsDelayAndTrickle) {
  server.set_fault("/video/slow.mp4", {.delay = 300ms});
  server.set_fault("/video/trickle.mp4", {.trickle_bytes = 1000, .trickle_pause = 100ms});
  server.set_video_size("/video/trickle.mp4", 4000);

  auto started = std::chrono::steady_clock::now();
  auto slow = exchange(get_request(kMedia, "/video/slow.mp4"));
  auto slow_took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(slow.body, pattern_bytes(kDefaultVideoSize));
  EXPECT_GE(slow_took, 300ms);

  started = std::chrono::steady_clock::now();
  auto trickle = exchange(get_request(kMedia, "/video/trickle.mp4"));
  auto trickle_took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(trickle.body, pattern_bytes(4000));
  EXPECT_GE(trickle_took, 300ms) << "three pauses between four pieces";
}

// A stalled server reads the request but never answers. The 400 ms exchange gets nothing back.
TEST_F(StandinTest, StallHoldsUntilStopAndStopIsPrompt) {
  server.set_global_fault({.stall = true});
  auto timed_out = exchange(get_request(kPublisher, std::string(kVersionPath)), 400);
  EXPECT_FALSE(timed_out.received) << "nothing comes back while stalled";

  RawReply held;
  std::thread client([&] { held = raw_exchange(server.port(), get_request(kPublisher, "/x"), 20000); });
  // Waiting until the request is recorded ensures the server is holding the connection before stop
  // is called.
  while (server.requests_to(kPublisher, "/x").empty())
    std::this_thread::sleep_for(10ms);
  auto started = std::chrono::steady_clock::now();
  server.stop();
  auto stop_took = std::chrono::steady_clock::now() - started;
  client.join();
  // stop must end within 3 s even with a client held; the client then receives nothing.
  EXPECT_LT(stop_took, 3s) << "stop does not wait for the stalled client";
  EXPECT_FALSE(held.received);
  EXPECT_FALSE(server.running());
}

// start(0) binds a free port. Starting a running server throws logic_error, and binding a port
// already in use throws runtime_error. stop may be called twice, and once it returns the port can
// be bound again.
TEST(StandinLifecycle, BindsTheAskedPortOnlyOnce) {
  StandinServer first;
  first.start(0);
  int port = first.port();
  EXPECT_GT(port, 0);
  EXPECT_THROW(first.start(0), std::logic_error);
  StandinServer second;
  EXPECT_THROW(second.start(port), std::runtime_error);
  first.stop();
  first.stop();
  second.start(port);
  EXPECT_EQ(second.port(), port);
  EXPECT_EQ(second.proxy_url(), "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(raw_exchange(port, get_request(kPublisher, std::string(kVersionPath))).body, "2.1");
}

}  // namespace
}  // namespace standin
