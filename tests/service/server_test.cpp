// The service over HTTP: the front page and its cookie, the program's POST and its reply shapes,
// the JSON API, every error code through both, the relay's addresses.

#include <gtest/gtest.h>

#include "service/errors.h"
#include "service/sites/routes.h"
#include "tests/service/service_fixture.h"
#include "tests/support/network_faults.h"

namespace {

using nlohmann::json;
using testing_support::ServiceServerTest;

class ServiceHttp : public ServiceServerTest {
 protected:
  void SetUp() override { start(); }

  // Posts the link with a live session cookie and checks that the reply is gzip. It returns the
  // decoded body, or a null json after the EXPECT_TRUE has already recorded the missing reply, so
  // callers can keep indexing without a crash.
  json post_json(const std::string& path, const std::string& link) {
    auto reply = post_link(path, link, session_cookie());
    EXPECT_TRUE(reply);
    if (!reply) return json();
    EXPECT_EQ(reply->get_header_value("Content-Encoding"), "gzip");
    return gunzip_json(reply->body);
  }

  // Percent-encodes the text, so spaces and non-ASCII share text survive as the url query
  // parameter. `status` is optional. Parsing with exceptions off yields a discarded value instead
  // of throwing when the body is not JSON.
  json api_json(const std::string& text, int* status = nullptr) {
    auto reply = client().Get(("/api/v1/parse?url=" + httplib::detail::encode_query_param(text)).c_str());
    EXPECT_TRUE(reply);
    if (!reply) return json();
    if (status) *status = reply->status;
    return json::parse(reply->body, nullptr, false);
  }
};

// The front page must be HTML that mentions the API path. Its cookie must be named vp_session and
// be HttpOnly.
TEST_F(ServiceHttp, FrontPageIsHtmlAndSetsASessionCookie) {
  auto reply = client().Get("/");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_NE(reply->get_header_value("Content-Type").find("text/html"), std::string::npos);
  EXPECT_NE(reply->body.find("/api/v1/parse"), std::string::npos);
  const std::string set_cookie = reply->get_header_value("Set-Cookie");
  // rfind(x, 0) == 0 is a starts-with test: the header must begin with the cookie name, not merely
  // contain it.
  EXPECT_EQ(set_cookie.rfind("vp_session=", 0), 0u) << set_cookie;
  EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos);
}

TEST_F(ServiceHttp, HealthzSaysOk) {
  auto reply = client().Get("/healthz");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "ok");
}

// Three cookies that are not live: none at all, a vp_session value the service did not issue, and
// a cookie of another name. Each must get 400 with an empty data object.
TEST_F(ServiceHttp, PostWithoutALiveCookieIsRefusedWithoutAddresses) {
  for (const std::string& cookie : {std::string(), std::string("vp_session=1.abc"), std::string("other=1")}) {
    auto reply = post_link("/video/douyin", "https://v.douyin.com/abc/", cookie);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    const json body = gunzip_json(reply->body);
    EXPECT_EQ(body["code"], 400) << cookie;
    EXPECT_EQ(body["data"], json::object());
  }
  // No call counted on the extractor at index 1, the one the /video/douyin tests count, shows the
  // refusal comes before any extraction.
  EXPECT_EQ(sites[1]->calls(), 0);
}

// The link sits inside share text with words on both sides. The expected fields are what the
// fixture's fake extractor builds from the link's last path segment, abc.
TEST_F(ServiceHttp, ADouyinShareTextResolvesToGzipJsonInTheProgramsShape) {
  auto reply = post_link("/video/douyin", "7.87 复制打开抖音，看看【作品】 https://v.douyin.com/abc/ 看看",
                         session_cookie());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("Content-Encoding"), "gzip");
  // The charset must be stated because the text and author fields hold non-ASCII.
  EXPECT_NE(reply->get_header_value("Content-Type").find("charset=utf-8"), std::string::npos);
  const json body = gunzip_json(reply->body);
  ASSERT_FALSE(body.is_discarded());
  EXPECT_EQ(body["code"], 200);
  EXPECT_EQ(body["msg"], std::string(service::kOkMessage));
  EXPECT_EQ(body["data"]["text"], "作品 abc");
  EXPECT_EQ(body["data"]["video"], "http://127.0.0.1:9/video/abc.mp4");
  EXPECT_EQ(body["data"]["cover"], "http://127.0.0.1:9/cover/abc.jpg");
  // `source` is always an array of the original video addresses, even when there is only one.
  EXPECT_EQ(body["data"]["source"], json::array({"http://127.0.0.1:9/video/abc.mp4"}));
  EXPECT_EQ(body["data"]["site"], "douyin");
  EXPECT_EQ(body["data"]["author"], "作者");
}

// For the link ending "many", the fake extractor returns three videos. The reply shape then
// depends on the path. Huoshan gives every video and two copies of the cover. Toutiao nests the
// videos as objects with a url under video.download. Every other site gives only the first video
// as a string.
TEST_F(ServiceHttp, EveryPathAnswersInTheShapeItsSiteRowReads) {
  struct Case {
    const char* path;
    const char* link;
  };
  const Case cases[] = {
      {"/video/kuaishou", "https://v.kuaishou.com/many"},   {"/video/douyin", "https://v.douyin.com/many"},
      {"/video/huoshan", "https://share.huoshan.com/many"}, {"/video/meipai", "https://www.meipai.com/many"},
      {"/video/weishi", "https://h5.weishi.qq.com/many"},   {"/video/yunyinyue", "https://163cn.tv/many"},
      {"/video/momo", "https://m.immomo.com/many"},         {"/video/xiaoying", "https://xiaoying.tv/many"},
      {"/video/toutiao", "https://m.toutiao.com/many"},
  };
  const std::vector<std::string> videos = {"http://127.0.0.1:9/video/many-1.mp4",
                                           "http://127.0.0.1:9/video/many-2.mp4",
                                           "http://127.0.0.1:9/video/many-3.mp4"};
  for (const Case& c : cases) {
    // Tags every failure inside the loop with the path being tried.
    SCOPED_TRACE(c.path);
    const json data = post_json(c.path, c.link)["data"];
    EXPECT_EQ(data["text"], "作品 many");
    EXPECT_EQ(data["source"], json(videos));
    if (std::string_view(c.path) == "/video/huoshan") {
      EXPECT_EQ(data["video"], json(videos));
      ASSERT_TRUE(data["cover"].is_array());
      ASSERT_EQ(data["cover"].size(), 2u);
      EXPECT_EQ(data["cover"][0], "http://127.0.0.1:9/cover/many.jpg");
      EXPECT_EQ(data["cover"][1], "http://127.0.0.1:9/cover/many.jpg");
    } else if (std::string_view(c.path) == "/video/toutiao") {
      // ASSERT here stops this case before the loop indexes past a shorter array.
      ASSERT_EQ(data["video"]["download"].size(), 3u);
      for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(data["video"]["download"][i]["url"], videos[i]);
      EXPECT_EQ(data["cover"], "http://127.0.0.1:9/cover/many.jpg");
    } else {
      EXPECT_EQ(data["video"], videos[0]);
      EXPECT_EQ(data["cover"], "http://127.0.0.1:9/cover/many.jpg");
    }
  }
}

// `name` becomes the instance's test name, `link` is posted and queried, and `kind` selects the
// table row that holds the expected status, code and message.
struct ErrorCase {
  const char* name;
  std::string link;
  service::ErrorKind kind;
};

// Runs each ErrorCase with ServiceHttp's started server and helpers.
class ServiceErrors : public ServiceHttp, public ::testing::WithParamInterface<ErrorCase> {};

// Both endpoints must answer an error with the HTTP status, code and message of its table row. The
// program's reply keeps an empty data object. The API adds the row's error name and leaves out
// videos. Risk control also carries a 30-second retry hint.
TEST_P(ServiceErrors, BothEndpointsGiveTheTablesCodeAndMessageAndNoAddress) {
  const service::ErrorRow& row = service::error_row(GetParam().kind);
  auto reply = post_link("/video/douyin", GetParam().link, session_cookie());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, row.http_status);
  const json program = gunzip_json(reply->body);
  EXPECT_EQ(program["code"], row.code);
  EXPECT_EQ(program["msg"], std::string(row.message));
  EXPECT_EQ(program["data"], json::object());

  // Stays 0 if api_json got no reply, so the status check fails visibly.
  int status = 0;
  const json api = api_json(GetParam().link, &status);
  EXPECT_EQ(status, row.http_status);
  EXPECT_EQ(api["code"], row.code);
  EXPECT_EQ(api["msg"], std::string(row.message));
  EXPECT_EQ(api["error"], std::string(row.name));
  EXPECT_FALSE(api.contains("videos"));
  if (GetParam().kind == service::ErrorKind::risk_control) {
    // The Retry-After header is checked on the POST reply only; both bodies carry retry_after.
    EXPECT_EQ(reply->get_header_value("Retry-After"), "30");
    EXPECT_EQ(program["retry_after"], 30);
    EXPECT_EQ(api["retry_after"], 30);
  }
}

// Two cases share unsupported_link: text with no link at all, and a link of a site nobody handles.
// The last argument names each instance by its `name`.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ServiceErrors,
    ::testing::Values(
        ErrorCase{"no_link", "复制打开抖音，看看【作品】", service::ErrorKind::unsupported_link},
        ErrorCase{"foreign_link", "https://www.youtube.com/watch?v=1", service::ErrorKind::unsupported_link},
        ErrorCase{"gone", "https://v.douyin.com/gone", service::ErrorKind::work_unavailable},
        ErrorCase{"captcha", "https://v.douyin.com/captcha", service::ErrorKind::risk_control},
        ErrorCase{"changed", "https://v.douyin.com/changed", service::ErrorKind::upstream_changed},
        ErrorCase{"down", "https://v.douyin.com/down", service::ErrorKind::upstream_unreachable},
        ErrorCase{"extractor_throws", "https://v.douyin.com/boom", service::ErrorKind::internal}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// Exactly seven rows, each with a unique code, a non-empty message and a code other than the OK
// code.
TEST_F(ServiceHttp, ErrorTableHasEveryKindOnceWithDistinctCodes) {
  std::set<int> codes;
  for (const service::ErrorRow& row : service::error_table()) {
    EXPECT_TRUE(codes.insert(row.code).second) << row.name;
    EXPECT_FALSE(row.message.empty());
    EXPECT_NE(row.code, service::kOkCode);
    // Compares addresses, not values: error_row(kind) must return this very entry, so a lookup
    // landing on another row with equal fields still fails.
    EXPECT_EQ(&service::error_row(row.kind), &row);
  }
  EXPECT_EQ(codes.size(), 7u);
}

TEST_F(ServiceHttp, ALinkOfAnotherSitePostedToThisSitesPathIsUnsupported) {
  // The program's table sends a Toutiao address with "weishi" in its query to Weishi's path.
  const json reply = post_json("/video/weishi", "https://www.toutiao.com/a1?from=weishi");
  // A Toutiao link posted to Weishi's path is refused with the unsupported-link code in the gzip
  // body.
  EXPECT_EQ(reply["code"], service::error_row(service::ErrorKind::unsupported_link).code);
  EXPECT_EQ(reply["data"], json::object());
  // Index 8 lines up with Toutiao in the path list above; no call there shows the link's own site
  // is not tried through another site's path.
  EXPECT_EQ(sites[8]->calls(), 0);
}

// A correctly signed form whose last character is replaced by 'x' must no longer pass. The
// tampered post gets 400 with code 400.
TEST_F(ServiceHttp, ABadSignatureIsABadRequest) {
  const std::string body = service::sign_form("https://v.douyin.com/abc/", "1");
  auto reply = client().Post("/video/douyin", {{"Cookie", session_cookie()}},
                             body.substr(0, body.size() - 1) + "x", "application/x-www-form-urlencoded");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(gunzip_json(reply->body)["code"], 400);
}

// A work made of pictures answers with the image-post code. The program gets an empty video string
// plus the image list; the API gets an empty videos array plus two images.
TEST_F(ServiceHttp, APicturePostHasCode201ImagesAndNoVideo) {
  const json reply = post_json("/video/douyin", "https://v.douyin.com/pics");
  EXPECT_EQ(reply["code"], service::kImagePostCode);
  EXPECT_EQ(reply["data"]["video"], "");
  EXPECT_EQ(reply["data"]["images"],
            json::array({"http://127.0.0.1:9/image/1.jpg", "http://127.0.0.1:9/image/2.jpg"}));
  const json api = api_json("https://v.douyin.com/pics");
  EXPECT_EQ(api["code"], service::kImagePostCode);
  EXPECT_EQ(api["videos"], json::array());
  EXPECT_EQ(api["images"].size(), 2u);
}

// The API reply is flat. It holds site, id (here the short link's path segment K7fmS2), title,
// cover, videos, source equal to videos, music and author. `images` is an empty array for a video
// work.
TEST_F(ServiceHttp, ApiResolvesAShareTextToPlainJson) {
  int status = 0;
  const json reply = api_json("复制此消息，打开【快手】 https://v.kuaishou.com/K7fmS2 直接观看！", &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(reply["code"], 200);
  EXPECT_EQ(reply["site"], "kuaishou");
  EXPECT_EQ(reply["id"], "K7fmS2");
  EXPECT_EQ(reply["title"], "作品 K7fmS2");
  EXPECT_EQ(reply["cover"], "http://127.0.0.1:9/cover/K7fmS2.jpg");
  EXPECT_EQ(reply["videos"], json::array({"http://127.0.0.1:9/video/K7fmS2.mp4"}));
  EXPECT_EQ(reply["source"], reply["videos"]);
  EXPECT_EQ(reply["music"], "http://127.0.0.1:9/music/K7fmS2.mp3");
  EXPECT_EQ(reply["author"], "作者");
  EXPECT_EQ(reply["images"], json::array());
}

// The API always carries `id`, empty when the link yields none, as for "noid". The program's reply
// carries no id at the top or in data, yet its code matches the API's for the same link.
TEST_F(ServiceHttp, ApiNamesTheWorksIdOrAnEmptyOneAndTheProgramsReplyNone) {
  struct Case {
    const char* path;
    const char* link;
    const char* id;
  };
  const Case cases[] = {
      {"/video/douyin", "https://v.douyin.com/7301/", "7301"},
      {"/video/meipai", "https://www.meipai.com/media/pics", "pics"},
      {"/video/douyin", "https://v.douyin.com/noid", ""},
  };
  for (const Case& c : cases) {
    const json api = api_json(c.link);
    ASSERT_TRUE(api.contains("id")) << c.link << ": present even when empty";
    EXPECT_EQ(api["id"], c.id) << c.link;
    const json program = post_json(c.path, c.link);
    EXPECT_EQ(program["code"], api["code"]) << c.link;
    EXPECT_FALSE(program.contains("id")) << c.link;
    EXPECT_FALSE(program["data"].contains("id")) << c.link << ": the program's wire is as it was";
  }
}

// Each target has a missing url, a misnamed parameter, a malformed escape, bytes that are not
// valid UTF-8 (stray bytes, an overlong form, an encoded surrogate) or a repeated url. Every one
// must be refused with 400 and JSON code 400.
TEST_F(ServiceHttp, ApiRefusesAMissingUrlBadEscapesAndInvalidUtf8) {
  for (const char* target :
       {"/api/v1/parse", "/api/v1/parse?u=1", "/api/v1/parse?url=%zz", "/api/v1/parse?url=%FF%FE",
        "/api/v1/parse?url=%C0%AF", "/api/v1/parse?url=%ED%A0%80", "/api/v1/parse?url=a&url=b"}) {
    auto reply = client().Get(target);
    ASSERT_TRUE(reply) << target;
    EXPECT_EQ(reply->status, 400) << target;
    EXPECT_EQ(json::parse(reply->body, nullptr, false)["code"], 400) << target;
  }
}

// The POST fills the cache. The API query, with other text around the same link, is then answered
// from it: the titles match and the extractor was called once. Failures are not stored, so each of
// the two "gone" posts calls the site again: 1 + 2 = 3 calls.
TEST_F(ServiceHttp, RepeatedLinksAreAnsweredFromTheCache) {
  const json first = post_json("/video/douyin", "https://v.douyin.com/cached/");
  const json second = api_json("看 https://v.douyin.com/cached/");
  EXPECT_EQ(first["data"]["text"], second["title"]);
  EXPECT_EQ(sites[1]->calls(), 1);
  // Failures are not kept: the site is asked again.
  post_json("/video/douyin", "https://v.douyin.com/gone");
  post_json("/video/douyin", "https://v.douyin.com/gone");
  EXPECT_EQ(sites[1]->calls(), 3);
}

// The fake marks addresses for links with referer=1 as needing request headers.
TEST_F(ServiceHttp, AddressesThatNeedHeadersAreRelayedWithTheOriginalsInSource) {
  const json reply = post_json("/video/douyin", "https://v.douyin.com/r1?referer=1");
  // The base is built from the server's real port because this client reached it as 127.0.0.1.
  const std::string base = "http://127.0.0.1:" + std::to_string(server->port()) + "/relay/";
  EXPECT_EQ(reply["data"]["video"].get<std::string>().rfind(base, 0), 0u) << reply.dump();
  EXPECT_EQ(reply["data"]["cover"].get<std::string>().rfind(base, 0), 0u);
  EXPECT_EQ(reply["data"]["source"], json::array({"http://127.0.0.1:9/video/r1.mp4"}));
  // The music host wants nothing: it stays as it is.
  EXPECT_EQ(reply["data"]["music"], "http://127.0.0.1:9/music/r1.mp3");
}

// Relay addresses name the Host the client used, as a reverse proxy passes on the public name;
// a name of the reserved domain "example" reaches nothing by DNS (the window program comes under
// its built-in names through a mapping of its own), so those name the address it connected to.
// A service started by the test itself, with options of its own.
class ServiceNames : public testing_support::ServiceServerTest {};

// With the Host check off, the relay base follows whatever Host the client sent, keeping its port.
// Hosts under the reserved name fall back to the listen address, whatever their case, trailing dot
// or port; so does the bare name "example".
TEST_F(ServiceNames, RelayAddressesNameWhatTheClientCanReach) {
  // A service told to answer any Host, as behind a proxy that passes the public name on.
  start({.check_host = false});
  // The fallback base: the address the client actually connected to.
  const std::string here = "http://127.0.0.1:" + std::to_string(server->port()) + "/relay/";
  const struct {
    std::string host;
    std::string base;
  } cases[] = {
      {"videos.parse.example.org:8443", "http://videos.parse.example.org:8443/relay/"},
      {"parse.example.net", "http://parse.example.net/relay/"},
      {"api.parse-service.example", here},
      {"API.Parse-Service.EXAMPLE.:80", here},
      {"example", here},
  };
  for (const auto& c : cases) {
    // The Host header given here replaces the one the client would send by default.
    auto reply = client().Get(
        ("/api/v1/parse?url=" + httplib::detail::encode_query_param("https://v.douyin.com/r1?referer=1"))
            .c_str(),
        httplib::Headers{{"Host", c.host}});
    ASSERT_TRUE(reply) << c.host;
    const json body = json::parse(reply->body, nullptr, false);
    ASSERT_TRUE(body["videos"].is_array() && !body["videos"].empty()) << c.host << ": " << reply->body;
    EXPECT_EQ(body["videos"][0].get<std::string>().rfind(c.base, 0), 0u) << c.host << ": " << reply->body;
  }
}

// The names a service answers to: its listen address, the window program's built-in names, and
// the public URLs it was given; any other Host (a page that rebound a name of its own to this
// address) gets 421, and the addresses handed out name the public URL.
TEST_F(ServiceNames, OnlyTheServicesOwnNamesAreAnswered) {
  // With one public URL given, accepted hosts are the listen address with its port, localhost, a
  // built-in name, and the public host in any case, bare or with https's default port 443. The
  // public host on another port, or an unrelated name, gets 421. Every accepted reply relays
  // through the public URL, not through the Host that was sent.
  start({.public_urls = {"https://v.example.org"}});
  const std::string link = httplib::detail::encode_query_param("https://v.douyin.com/r1?referer=1");
  const struct {
    std::string host;
    int status;
  } cases[] = {
      {"127.0.0.1:" + std::to_string(server->port()), 200},
      {"localhost", 200},
      {"api.parse-service.example", 200},
      {"v.example.org", 200},
      {"V.Example.Org:443", 200},
      {"v.example.org:8443", 421},
      {"rebound.attacker.test", 421},
  };
  for (const auto& c : cases) {
    auto reply = client().Get(("/api/v1/parse?url=" + link).c_str(), httplib::Headers{{"Host", c.host}});
    ASSERT_TRUE(reply) << c.host;
    EXPECT_EQ(reply->status, c.status) << c.host << ": " << reply->body;
    // A 421 reply carries no videos, so the body checks are skipped.
    if (c.status != 200) continue;
    const json body = json::parse(reply->body, nullptr, false);
    ASSERT_TRUE(body["videos"].is_array() && !body["videos"].empty()) << c.host << ": " << reply->body;
    EXPECT_EQ(body["videos"][0].get<std::string>().rfind("https://v.example.org/relay/", 0), 0u)
        << reply->body;
  }
}

// A raw socket puts the absolute URL on the request line as written, the form a proxy receives.
// The service must still serve it as the front page, with status 200 and a session cookie.
TEST_F(ServiceHttp, AbsoluteTargetsAsAProxyReceivesThemAreServed) {
  const int fd = testing_support::connect_local(server->port());
  ASSERT_GE(fd, 0);
  testing_support::send_all(
      fd,
      "GET http://www.parse-service.example/ HTTP/1.1\r\nHost: www.parse-service.example\r\n"
      "Connection: close\r\n\r\n");
  const std::string response = testing_support::read_all(fd);
  ::close(fd);
  // raw_status reads the status code from the raw response text; it returns 0 when none is found.
  EXPECT_EQ(testing_support::raw_status(response), 200) << response;
  EXPECT_NE(response.find("Set-Cookie: vp_session="), std::string::npos);
}

// An unknown path, and a site path with no extractor, both get HTTP 404, while the JSON code stays
// 400 in the plain and the gzip body alike.
TEST_F(ServiceHttp, UnknownAddressesAndSitesAreRefusedInJson) {
  auto reply = client().Get("/nothing/here");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(json::parse(reply->body, nullptr, false)["code"], 400);
  auto post = post_link("/video/youtube", "https://www.youtube.com/x", session_cookie());
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 404);
  EXPECT_EQ(gunzip_json(post->body)["code"], 400);
}

// The last log line starts with method, path, HTTP status, code= and the error name, in that
// order.
TEST_F(ServiceHttp, EachRequestIsLoggedWithItsOutcome) {
  post_link("/video/douyin", "https://v.douyin.com/gone", session_cookie());
  const auto lines = logged();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("POST /video/douyin 410 code=410 work_unavailable", 0), 0u) << lines.back();
}

// What a client puts in its path reaches the log only as printable ASCII, and a relay token
// only by its start.
struct LoggedPath {
  // Used as the instance's test name and, through PrintTo, as the only printed form of the
  // parameter.
  const char* name;
  std::string target;  // as sent on the request line
  std::string shown;   // what the log line must hold
  std::string hidden;  // what it must not
};

// Makes gtest print just the case name instead of the raw target bytes.
void PrintTo(const LoggedPath& path, std::ostream* out) {
  *out << path.name;
}

class ServiceLog : public ServiceServerTest, public ::testing::WithParamInterface<LoggedPath> {
 protected:
  void SetUp() override { start(); }
};

// A raw socket sends the target bytes exactly, so the log sees them unnormalised. Any status is
// accepted. The single log line must show `shown`, must not hold `hidden`, and must contain no
// control bytes.
TEST_P(ServiceLog, PathsAreEscapedAndTokensShortened) {
  const int fd = testing_support::connect_local(server->port());
  ASSERT_GE(fd, 0);
  testing_support::send_all(
      fd, "GET " + GetParam().target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  const std::string response = testing_support::read_all(fd);
  ::close(fd);
  EXPECT_NE(testing_support::raw_status(response), 0) << response;
  const auto lines = logged();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines.front();
  EXPECT_NE(line.find(GetParam().shown), std::string::npos) << line;
  EXPECT_EQ(line.find(GetParam().hidden), std::string::npos) << line;
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    // Only bytes below 0x20 are checked, since a shortened token legitimately adds the multi-byte
    // ellipsis to the line.
    EXPECT_TRUE(byte >= 0x20) << line;
  }
}

// A relay-token-shaped value; only its first eight characters may reach the log.
const std::string kToken = "eyJ1cmwiOiJodHRwOi8vMTI3LjAuMC4xOjkvdmlkZW8ubXA0In0.0123456789abcdef";

// Encoded CR and LF, ESC and BEL appear as \xNN text, so no path can start a second log line or
// reach a terminal as a control sequence. Bytes of 0x7f and above are escaped one by one. A
// backslash becomes \x5c, so the literal text "\x0a" cannot pass for an escape. The token is cut
// in origin and absolute form alike: an unknown token gets 403, and one with a trailing newline
// gets 404.
INSTANTIATE_TEST_SUITE_P(
    Paths, ServiceLog,
    ::testing::Values(
        LoggedPath{"line_feed", "/a%0D%0AGET%20/forged%20200", "/a\\x0d\\x0aGET /forged 200", "\n"},
        LoggedPath{"terminal_escape", "/a%1B%5B2J%1B%5D0;title%07", "/a\\x1b[2J\\x1b]0;title\\x07", "\x1b"},
        LoggedPath{"bytes_past_tilde", "/%E4%BD%A0%7F", "/\\xe4\\xbd\\xa0\\x7f", "\xe4"},
        LoggedPath{"backslash", "/a%5Cx0a", "/a\\x5cx0a", "/a\\x0a"},
        LoggedPath{"relay_token", "/relay/" + kToken, "GET /relay/eyJ1cmwi… 403", kToken.substr(8)},
        LoggedPath{"relay_token_absolute", "http://parse.example.org/relay/" + kToken, "/relay/eyJ1cmwi…",
                   kToken.substr(8)},
        LoggedPath{"relay_bad_characters", "/relay/" + kToken + "%0A", "/relay/eyJ1cmwi… 404",
                   kToken.substr(8)}),
    [](const ::testing::TestParamInfo<LoggedPath>& info) { return std::string(info.param.name); });

// log_path escapes NUL, tab, DEL and 0xff as lowercase \xNN. A relay part of exactly 8 characters
// stays whole; 9 are cut to 8 plus an ellipsis. The cut counts raw bytes before escaping:
// "\n2345678abc" keeps \n and 2–8, and the \n then widens to four characters. Only the exact
// prefix "/relay/" is cut, so "/relayed/" is left whole. log_escape applies the same escaping to
// any text.
TEST(LogText, EscapesWhatIsNotPrintableAsciiAndCutsTokens) {
  const struct {
    std::string path;
    std::string shown;
  } cases[] = {
      {"/api/v1/parse", "/api/v1/parse"},
      {std::string("/a\0b", 4), "/a\\x00b"},
      {"/a\tb\x7f\xff", "/a\\x09b\\x7f\\xff"},
      {"/relay/12345678", "/relay/12345678"},
      {"/relay/123456789", "/relay/12345678…"},
      {"/relay/\n2345678abc", "/relay/\\x0a2345678…"},
      {"/relayed/123456789abc", "/relayed/123456789abc"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(service::log_path(c.path), c.shown) << c.path;
  EXPECT_EQ(service::log_escape("K1 page: refused\n\x1b[0m"), "K1 page: refused\\x0a\\x1b[0m");
}

// Uses a token the API really handed out. Here 15 is "/relay/" (7 characters) plus the 8 token
// characters the log may keep, so the rest of the path must appear in no line.
TEST_F(ServiceHttp, ARelayAddressHandedOutIsLoggedByItsStartAlone) {
  const json body = api_json("https://v.douyin.com/r1?referer=1");
  ASSERT_TRUE(body["videos"].is_array() && !body["videos"].empty()) << body;
  const std::string address = body["videos"][0];
  const std::string path = address.substr(address.find("/relay/"));
  client().Get(path.c_str());
  const auto lines = logged();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("GET " + path.substr(0, 15) + "… ", 0), 0u) << lines.back();
  for (const std::string& line : lines)
    EXPECT_EQ(line.find(path.substr(15)), std::string::npos) << line;
}

// A site whose two routes go through a proxy that refuses, as the real extractors fetch.
class ProxiedSite : public service::Extractor {
 public:
  // Keeps the proxy address every fetch is sent through.
  explicit ProxiedSite(std::string proxy) : proxy_(std::move(proxy)) {}
  std::string_view service_path() const override { return "/video/proxied"; }
  std::span<const std::string_view> domains() const override { return kDomains; }
  // Each route fetches the link through the named proxy. exchange_error turns a failed exchange
  // into an error labelled with `what`; if the proxy does answer, the route reports an internal
  // error. run_routes gathers the outcomes of both routes, which the test below reads back in the
  // detail.
  service::Outcome resolve(std::string_view link, service::Upstream& upstream) const override {
    auto page = [&](std::string_view what) -> service::Outcome {
      net::Request request{.url = std::string(link)};
      request.proxy_mode = net::ProxyMode::named;
      request.proxy = proxy_;
      const net::Response response = upstream.fetch(std::move(request));
      if (auto error = service::sites::exchange_error(response, what)) return *error;
      return service::Error{.kind = service::ErrorKind::internal, .detail = "the proxy answered"};
    };
    const service::sites::Route routes[] = {{"P1", [&] { return page("P1 page"); }},
                                            {"P2", [&] { return page("P2 reply"); }}};
    return service::sites::run_routes(routes);
  }

 private:
  static constexpr std::string_view kDomainList[] = {"proxied.example"};
  static constexpr std::span<const std::string_view> kDomains{kDomainList};
  // Points at a closed port, so every fetch is refused.
  std::string proxy_;
};

// Builds a server holding only ProxiedSite. The reply's detail must name both routes and their
// failure but not the proxy's port, while the one log line keeps the port after "refused (".
TEST(ServiceApiDetail, NamesTheRoutesAndTheFailureButNotTheProxy) {
  const std::string port = std::to_string(testing_support::closed_port());
  service::Registry registry;
  registry.add(std::make_unique<ProxiedSite>("http://127.0.0.1:" + port));
  std::vector<std::string> lines;
  std::mutex mutex;
  // Port 0 leaves the choice to the system; server.port() reads back the bound port.
  service::ServerOptions options{.host = "127.0.0.1", .port = 0};
  // A pace of zero lets the two fetches run without delay between them.
  options.upstream.pace = std::chrono::milliseconds(0);
  // The log callback runs on server threads, so appends are guarded by the mutex.
  options.log = [&](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  };
  service::Server server(std::move(registry), std::move(options));
  server.start();
  httplib::Client client("127.0.0.1", server.port());
  auto reply = client.Get("/api/v1/parse?url=http%3A%2F%2Fwww.proxied.example%2Fw%2F1");
  // Stopping before the assertions means an ASSERT that returns early still leaves the server
  // stopped.
  server.stop();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 504);
  const json body = json::parse(reply->body, nullptr, false);
  EXPECT_EQ(body["error"], "upstream_unreachable");
  EXPECT_EQ(body["detail"], "P1: P1 page: refused; P2: P2 reply: refused") << reply->body;
  // The proxy's port must not leak into the reply body.
  EXPECT_EQ(reply->body.find(port), std::string::npos) << reply->body;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines.front().find("P1 page: refused ("), std::string::npos) << lines.front();
  EXPECT_NE(lines.front().find(port), std::string::npos) << lines.front();
}

class ServiceRelayOff : public ServiceServerTest {};

// With relay off, even links that need headers come back as the original addresses, with no
// /relay/ rewriting.
TEST_F(ServiceRelayOff, RepliesNameTheOriginalAddressesOnly) {
  service::ServerOptions options;
  options.service.relay = false;
  start(options);
  auto reply = post_link("/video/douyin", "https://v.douyin.com/r2?referer=1", session_cookie());
  ASSERT_TRUE(reply);
  const json data = gunzip_json(reply->body)["data"];
  EXPECT_EQ(data["video"], "http://127.0.0.1:9/video/r2.mp4");
  EXPECT_EQ(data["cover"], "http://127.0.0.1:9/cover/r2.jpg");
}

}  // namespace
