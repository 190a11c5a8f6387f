// The site simulator against a real libcurl client (net::fetch): reached through its CONNECT
// proxy and through a connect-to host map, with certificates checked against its CA; its short
// links, CDN rules and documented routes; and a catalogue whose every promise it keeps.

#include "tools/sitesim/simulator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "net/fetch.h"
#include "tools/sitesim/media.h"

namespace sitesim {
namespace {

// Two ways a client reaches the simulator: through its named CONNECT proxy, or with no proxy by
// mapping each site host straight to the simulator through the connect_to list.
enum class Via { proxy, host_map };

std::string via_name(Via via) {
  return via == Via::proxy ? "proxy" : "host_map";
}

// All tests in the suite share one simulator, started once. SetUp resets its switches so a route
// broken or a host taken down in one test does not carry over into the next.
class SitesimTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    simulator_ = new Simulator();
    simulator_->start();
  }
  static void TearDownTestSuite() {
    delete simulator_;
    simulator_ = nullptr;
  }
  void SetUp() override { simulator_->reset_switches(); }

  static Simulator& sim() { return *simulator_; }

  // The request is taken by value, so setting the CA, the proxy or host map, and the timeouts here
  // leaves the caller's copy untouched. Proxy mode names the simulator's proxy; host-map mode
  // turns proxies off and uses connect_to instead.
  static net::Response fetch(net::Request request, Via via = Via::proxy) {
    request.ca_file = sim().ca_file();
    if (via == Via::proxy) {
      request.proxy_mode = net::ProxyMode::named;
      request.proxy = sim().proxy_url();
    } else {
      request.proxy_mode = net::ProxyMode::none;
      request.connect_to = sim().connect_to();
    }
    request.connect_timeout_ms = 5000;
    request.idle_timeout_ms = 5000;
    return net::fetch(request);
  }

  static net::Response get(const std::string& url, std::vector<net::Header> headers = {},
                           Via via = Via::proxy) {
    return fetch({.url = url, .headers = std::move(headers)}, via);
  }

  // Throws instead of returning null, so a missing catalogue entry fails the test with the id that
  // was asked for.
  static const Work& work(std::string_view id) {
    const Work* found = sim().find_work(id);
    if (!found) throw std::runtime_error("no work " + std::string(id));
    return *found;
  }

  // Returns the text of the first input with the given form; a work lacking that form throws.
  static std::string input(std::string_view id, std::string_view form) {
    for (const auto& candidate : work(id).inputs) {
      if (candidate.form == form) return candidate.text;
    }
    throw std::runtime_error("no input " + std::string(form) + " for " + std::string(id));
  }

 private:
  static Simulator* simulator_;
};

Simulator* SitesimTest::simulator_ = nullptr;

// Several routes below answer differently to a mobile and a desktop agent, as with Kuaishou's page
// and Meipai's data-video, so these two headers pick the variant.
const net::Header kIphone{"User-Agent", std::string(kUaIphone)};
const net::Header kDesktop{"User-Agent", std::string(kUaChrome79)};

// The text between `start` and the next `end`, the way an extractor cuts embedded JSON.
nlohmann::json embedded_json(const std::string& page, const std::string& start,
                             const std::string& end = "</script>") {
  auto from = page.find(start);
  if (from == std::string::npos) return nlohmann::json::value_t::discarded;
  from += start.size();
  auto to = page.find(end, from);
  // When `end` is missing, `to` is npos and substr takes the rest of the page.
  std::string text = page.substr(from, to - from);
  // Strips trailing semicolons and whitespace, so "{...};\n" becomes "{...}"; the strict parser
  // would otherwise reject the text.
  while (!text.empty() && (text.back() == ';' || std::isspace(static_cast<unsigned char>(text.back()))))
    text.pop_back();
  // No callback and no exceptions: malformed text comes back as a discarded value instead of
  // throwing.
  return nlohmann::json::parse(text, nullptr, false);
}

// Runs of printable ASCII starting "http://" or "https://", as a share text carries its link.
std::vector<std::string> urls_in(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = text.find("http"); at != std::string::npos; at = text.find("http", at + 1)) {
    if (text.compare(at, 7, "http://") != 0 && text.compare(at, 8, "https://") != 0) continue;
    std::size_t end = at;
    // A link ends at the first space, control character or byte outside printable ASCII. Bytes of
    // 0x80 and above fail one of the two bounds whether char is signed or not, so a link also
    // stops at a CJK character.
    while (end < text.size() && text[end] > 0x20 && text[end] < 0x7f)
      ++end;
    out.push_back(text.substr(at, end - at));
    // The search goes on past the link just taken, so an "http" inside its query is not reported a
    // second time.
    at = end;
  }
  return out;
}

// The attribute value after `prefix` up to the next double quote; empty when absent.
std::string quoted_after(const std::string& text, const std::string& prefix) {
  auto from = text.find(prefix);
  if (from == std::string::npos) return {};
  from += prefix.size();
  // Without a closing quote, find returns npos and the rest of the text is returned.
  return text.substr(from, text.find('"', from) - from);
}

std::string host_of(const std::string& url) {
  auto start = url.find("://") + 3;
  auto end = url.find_first_of("/?#:", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Transport: both ways in, TLS verified against the simulator's CA only.
TEST_F(SitesimTest, ShortLinkAnswersFoundWithEmptyBodyBothWaysIn) {
  // The same short link must give the same bare 302 whether it goes through the proxy or the host
  // map.
  for (Via via : {Via::proxy, Via::host_map}) {
    SCOPED_TRACE(via_name(via));
    auto reply = get(input("douyin-video", "short_link"), {kIphone}, via);
    ASSERT_TRUE(reply) << reply.error_detail;
    EXPECT_EQ(reply.status, 302);
    EXPECT_TRUE(reply.body.empty());
    EXPECT_NE(reply.header("Location").find("/share/video/7350810998023949599/"), std::string_view::npos);
  }
}

TEST_F(SitesimTest, CertificateIsRefusedWithoutTheSimulatorsCa) {
  for (Via via : {Via::proxy, Via::host_map}) {
    SCOPED_TRACE(via_name(via));
    net::Request request{.url = "https://www.iesdouyin.com/share/video/7350810998023949599"};
    // An empty file as the CA bundle trusts nothing, so the simulator's certificate cannot be
    // verified and both ways in must fail with a TLS error, not an HTTP status.
    request.ca_file = "/dev/null";
    if (via == Via::proxy) {
      request.proxy_mode = net::ProxyMode::named;
      request.proxy = sim().proxy_url();
    } else {
      request.proxy_mode = net::ProxyMode::none;
      request.connect_to = sim().connect_to();
    }
    auto reply = net::fetch(request);
    EXPECT_EQ(reply.error, net::FetchError::tls) << reply.error_detail;
  }
}

TEST_F(SitesimTest, CaFileHoldsThePemItServes) {
  std::ifstream in(sim().ca_file());
  std::stringstream content;
  content << in.rdbuf();
  // The file on disk must hold exactly the PEM the simulator hands out, beginning with a
  // certificate header.
  EXPECT_EQ(content.str(), sim().ca_pem());
  EXPECT_EQ(content.str().rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
}

// Hosts the simulator does not serve, and a served host on another port, must be unreachable. The
// control host answers over plain http through the proxy.
TEST_F(SitesimTest, UnknownHostsAreUnreachableAndPlainHttpGoesThroughTheProxy) {
  struct Case {
    std::string url;
    bool reachable;
  } cases[] = {
      {"https://www.example.com/", false},
      {"http://www.example.com/", false},
      {"https://v.douyin.com:8443/x/", false},
      {"http://control.sitesim.example/reset", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto reply = get(c.url);
    if (c.reachable) {
      ASSERT_TRUE(reply) << reply.error_detail;
      EXPECT_EQ(reply.status, 200);
    } else {
      // Unreachable may show either as a transport error or as the proxy's 502; both are accepted.
      EXPECT_TRUE(!reply || reply.status == 502) << reply.status;
    }
  }
}

TEST_F(SitesimTest, HostTakenDownIsUnreachableBothWaysIn) {
  const std::string url = input("douyin-video", "short_link");
  // Taking a host down fails it through the proxy. Through the host map the connection still
  // reaches the simulator, which answers 503.
  sim().set_host_down("v.douyin.com");
  auto proxied = get(url, {kIphone}, Via::proxy);
  EXPECT_TRUE(!proxied || proxied.status == 502) << proxied.status;
  auto mapped = get(url, {kIphone}, Via::host_map);
  ASSERT_TRUE(mapped) << mapped.error_detail;
  EXPECT_EQ(mapped.status, 503);
  // Other hosts keep answering while v.douyin.com is down.
  EXPECT_EQ(get("https://www.iesdouyin.com/share/video/7350810998023949599", {kIphone}).status, 200);
  // The control host's /up endpoint brings the host back, and the short link gives its 302 again.
  ASSERT_EQ(get("http://control.sitesim.example/up?host=v.douyin.com").status, 200);
  EXPECT_EQ(get(url, {kIphone}, Via::proxy).status, 302);
}

// The Douyin CDN: refused without the Referer, served (and ranged) with it.
TEST_F(SitesimTest, DouyinCdnNeedsRefererAndServesRanges) {
  const auto& video = work("douyin-video").expect.videos.at(0);
  const std::string path = video.substr(video.find('/', 8), video.find('?') - video.find('/', 8));
  const std::string whole = generated_video(path);
  const net::Header referer{"Referer", "https://www.douyin.com/"};
  // Empties the request log so the check at the end sees only these six requests.
  sim().clear_requests();
  struct Case {
    std::string name;
    std::vector<net::Header> headers;
    int status;
    std::string body;
  } cases[] = {
      {"no referer", {}, 403, "Forbidden"},
      {"other referer", {{"Referer", "https://www.example.com/"}}, 403, "Forbidden"},
      {"referer", {referer}, 200, whole},
      {"referer, first 100", {referer, {"Range", "bytes=0-99"}}, 206, whole.substr(0, 100)},
      {"referer, tail", {referer, {"Range", "bytes=4000-"}}, 206, whole.substr(4000)},
      {"referer, past the end", {referer, {"Range", "bytes=5000-"}}, 416, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = get(video, c.headers);
    ASSERT_TRUE(reply) << reply.error_detail;
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }
  EXPECT_EQ(whole.substr(4, 4), "ftyp");
  std::vector<int> logged;
  for (const auto& request : sim().requests()) {
    if (request.url.find(path) != std::string::npos) logged.push_back(request.status);
  }
  // Refused requests are logged too, each with its status and in the order sent.
  EXPECT_EQ(logged, (std::vector<int>{403, 403, 200, 206, 206, 416}));
}

TEST_F(SitesimTest, PlayEndpointRedirectsToTheWatermarkFreeAddress) {
  const Work& video = work("douyin-video");
  // also_accepted[0] is a play endpoint whose redirect lands on the work's watermark-free address.
  // The play_addr from the slidesinfo API, fetched below, redirects somewhere else.
  auto play = get(video.expect.also_accepted.at(0), {kIphone});
  ASSERT_TRUE(play) << play.error_detail;
  EXPECT_EQ(play.status, 302);
  EXPECT_EQ(play.header("Location"), video.expect.videos.at(0));
  auto item =
      nlohmann::json::parse(get("https://www.iesdouyin.com/web/api/v2/aweme/slidesinfo/?aweme_ids=%5B" +
                                    std::string("7350810998023949599") + "%5D",
                                {kIphone})
                                .body);
  std::string playwm = item["aweme_details"][0]["video"]["play_addr"]["url_list"][0];
  auto watermarked = get(playwm, {kIphone});
  EXPECT_EQ(watermarked.status, 302);
  EXPECT_NE(watermarked.header("Location"), video.expect.videos.at(0));
}

// Douyin's routes and switches, as the catalogue documents them.
TEST_F(SitesimTest, DouyinRoutesAnswerAsDocumented) {
  // Builds aweme_ids=[id] with the brackets percent-encoded as %5B and %5D, and adds
  // request_source=200 only when asked.
  auto slidesinfo = [](std::string_view id, bool request_source) {
    return get("https://www.iesdouyin.com/web/api/v2/aweme/slidesinfo/?aweme_ids=%5B" + std::string(id) +
                   "%5D" + (request_source ? "&request_source=200" : ""),
               {kIphone});
  };
  // The number of items in aweme_details, or -1 when the body is not JSON at all, as with the
  // empty risk-control reply.
  auto details = [](const net::Response& reply) {
    auto parsed = nlohmann::json::parse(reply.body, nullptr, false);
    return parsed.is_discarded() ? -1 : static_cast<int>(parsed["aweme_details"].size());
  };
  struct Case {
    std::string name;
    std::string id;
    bool request_source;
    int items;  // -1: empty body
  } cases[] = {
      {"video", "7350810998023949599", false, 1},
      {"note without request_source", "7412345678901234567", false, 0},
      {"note with request_source", "7412345678901234567", true, 1},
      {"deleted", "7300000000000000001", true, 0},
      {"risk: empty body", "7300000000000000002", false, -1},
      {"broken by design", "7300000000000000004", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = slidesinfo(c.id, c.request_source);
    ASSERT_TRUE(reply) << reply.error_detail;
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(details(reply), c.items);
  }
  // Breaking D1 for douyin-video empties its answer even with request_source set.
  sim().set_route_broken("douyin-video", "D1");
  EXPECT_EQ(details(slidesinfo("7350810998023949599", true)), 0);
}

TEST_F(SitesimTest, DouyinSharePageCarriesRouterDataOrItsDocumentedFailures) {
  // Fetches a share page, cuts out the JSON after window._ROUTER_DATA and returns its loaderData.
  // A page without that JSON fails the expectation but still returns, so the caller's check runs.
  auto page = [](std::string_view id, std::string_view type) {
    auto reply =
        get("https://www.iesdouyin.com/share/" + std::string(type) + "/" + std::string(id), {kIphone});
    auto data = embedded_json(reply.body, "window._ROUTER_DATA = ");
    EXPECT_FALSE(data.is_discarded()) << reply.body;
    return data["loaderData"];
  };
  // loaderData is keyed by page route. The id whose slidesinfo answer is broken by design still
  // carries its item here, with the title the douyin-fallback-d2 work expects.
  auto ok = page("7300000000000000004", "video")["video_(id)/page"];
  ASSERT_TRUE(ok.contains("videoInfoRes"));
  EXPECT_EQ(ok["videoInfoRes"]["item_list"][0]["desc"], work("douyin-fallback-d2").expect.title);

  // A note id asked for under /share/video/ comes back under the note page key, not the video one.
  auto note = page("7412345678901234567", "video");
  EXPECT_TRUE(note.contains("note_(id)/page"));

  // A deleted work keeps videoInfoRes, but with no items; its id turns up only in filter_list.
  auto deleted = page("7300000000000000001", "video")["video_(id)/page"]["videoInfoRes"];
  EXPECT_TRUE(deleted["item_list"].empty());
  EXPECT_EQ(deleted["filter_list"][0]["aweme_id"], "7300000000000000001");

  EXPECT_FALSE(page("7300000000000000005", "video")["video_(id)/page"].contains("videoInfoRes"));

  // Retried within D2: every second request has the data.
  bool first = page("7300000000000000006", "video")["video_(id)/page"].contains("videoInfoRes");
  bool second = page("7300000000000000006", "video")["video_(id)/page"].contains("videoInfoRes");
  EXPECT_FALSE(first);
  EXPECT_TRUE(second);
}

TEST_F(SitesimTest, DouyinDetailNeedsAGuestTtwid) {
  const std::string detail =
      "https://www.douyin.com/aweme/v1/web/aweme/detail/"
      "?aweme_id=7300000000000000005&aid=6383&device_platform=webapp&channel=channel_pc_web&request_source=0";
  const net::Header referer{"Referer", "https://www.douyin.com/"};
  // Without a ttwid cookie the detail API still answers 200, but with an empty body.
  auto without = get(detail, {kDesktop, referer});
  EXPECT_EQ(without.status, 200);
  EXPECT_TRUE(without.body.empty());

  // Registers a guest ttwid by POSTing the JSON body to the register endpoint; the cookie comes
  // back in the response's Set-Cookie.
  auto registered = fetch(
      {.url = "https://ttwid.bytedance.com/ttwid/union/register/",
       .method = net::Method::post,
       .headers = {{"Content-Type", "application/json"}},
       .body = R"({"region":"cn","aid":1768,"needFid":false,"service":"www.douyin.com",)"
               R"("migrate_info":{"ticket":"","source":"node"},"cbUrlProtocol":"https","union":true})"});
  ASSERT_TRUE(registered) << registered.error_detail;
  std::string ttwid;
  for (const auto& [name, value] : registered.cookies()) {
    if (name == "ttwid") ttwid = value;
  }
  ASSERT_FALSE(ttwid.empty());
  auto with = get(detail, {kDesktop, referer, {"Cookie", "ttwid=" + ttwid}});
  auto item = nlohmann::json::parse(with.body, nullptr, false);
  ASSERT_FALSE(item.is_discarded()) << with.body;
  auto& bit_rate = item["aweme_detail"]["video"]["bit_rate"];
  // With the ttwid the answer carries two bit rates, and the last address of the first is the one
  // the douyin-fallback-d3 work expects.
  ASSERT_EQ(bit_rate.size(), 2u);
  EXPECT_EQ(bit_rate[0]["play_addr"]["url_list"].back(), work("douyin-fallback-d3").expect.videos.at(0));
}

// Kuaishou: the mobile page for a mobile UA, the tiny refusal for a desktop one, K2 only with a
// user cookie.
TEST_F(SitesimTest, KuaishouPagesAnswerAsDocumented) {
  // The Kuaishou short link redirects to the /fw/photo/ page and sets cookies on the way.
  auto short_reply = get(input("kuaishou-video", "short_link"), {kIphone});
  ASSERT_EQ(short_reply.status, 302);
  std::string page_url(short_reply.header("Location"));
  EXPECT_NE(page_url.find("/fw/photo/5239938275131911888"), std::string::npos);
  EXPECT_FALSE(short_reply.cookies().empty());

  auto mobile = get(page_url, {kIphone});
  auto state = embedded_json(mobile.body, "window.INIT_STATE = ");
  ASSERT_FALSE(state.is_discarded()) << mobile.body;
  // Each key is the whole request, every character shifted by +1.
  nlohmann::json photo;
  // Walks every entry of INIT_STATE and keeps the one whose decoded key names the photo info
  // request.
  for (const auto& [key, entry] : state.items()) {
    std::string request = key;
    for (char& c : request)
      c = static_cast<char>(c - 1);
    if (request.find("/rest/wd/ugH5App/photo/simple/info?") != std::string::npos) photo = entry;
  }
  EXPECT_EQ(photo["result"], 1);
  EXPECT_EQ(photo["photo"]["caption"], work("kuaishou-video").expect.title);
  EXPECT_EQ(photo["photo"]["mainMvUrls"][0]["url"], work("kuaishou-video").expect.videos.at(0));

  auto desktop = get(page_url, {kDesktop});
  // A desktop agent gets only the small refusal object, result 2.
  EXPECT_EQ(nlohmann::json::parse(desktop.body), nlohmann::json::parse(R"({"result":2,"error_msg":null})"));

  sim().set_route_broken("kuaishou-video", "K1");
  // With K1 broken, even the mobile agent gets result 2.
  EXPECT_EQ(nlohmann::json::parse(get(page_url, {kIphone}).body)["result"], 2);

  const std::string k2 = "https://www.kuaishou.com/short-video/5240000000000000009";
  // The desktop page omits __APOLLO_STATE__ without cookies and with only device cookies; it
  // appears only once a userId cookie is sent.
  EXPECT_EQ(get(k2, {kDesktop}).body.find("__APOLLO_STATE__"), std::string::npos);
  EXPECT_EQ(get(k2, {kDesktop, {"Cookie", "did=web_1; didv=2"}}).body.find("__APOLLO_STATE__"),
            std::string::npos);
  // The end marker is ";(function" because script code follows the JSON inside the same tag.
  auto apollo = embedded_json(get(k2, {kDesktop, {"Cookie", "did=web_1; userId=42"}}).body,
                              "window.__APOLLO_STATE__=", ";(function");
  ASSERT_FALSE(apollo.is_discarded());
  EXPECT_EQ(apollo["defaultClient"]["VisionVideoDetailPhoto:5240000000000000009"]["photoUrl"],
            work("kuaishou-desktop-only").with_user_cookie->videos.at(0));
}

// The catalogue's promises, for every work of every site.
TEST_F(SitesimTest, CatalogueIsCompleteAndWellFormed) {
  // The only error codes a catalogue expectation may name.
  const std::set<std::string> errors = {"UNSUPPORTED_LINK", "WORK_UNAVAILABLE", "RISK_CONTROL",
                                        "UPSTREAM_CHANGED", "UPSTREAM_UNREACHABLE"};
  auto hosts = sim().hosts();
  std::set<std::string> served(hosts.begin(), hosts.end());
  auto catalogue = sim().catalogue();
  // The catalogue is at format 1 and names the proxy the simulator actually listens on.
  ASSERT_EQ(catalogue["format"], 1);
  EXPECT_EQ(catalogue["proxy"], sim().proxy_url());
  std::set<std::string> ids;
  for (const auto& entry : catalogue["works"]) {
    SCOPED_TRACE(entry["id"].get<std::string>());
    // insert returns false in .second for an id already seen, so a duplicate work id fails here.
    EXPECT_TRUE(ids.insert(entry["id"]).second);
    ASSERT_FALSE(entry["inputs"].empty());
    const auto& expect = entry["expect"];
    if (expect["error"].is_null()) {
      // A success must name its route and exactly one of videos or images: a video post or an
      // image post, never both and never neither.
      EXPECT_FALSE(expect["route"].get<std::string>().empty());
      EXPECT_NE(expect["videos"].empty(), expect["images"].empty());  // a video or an image post
    } else {
      EXPECT_TRUE(errors.count(expect["error"]));
    }
    for (const auto& input : entry["inputs"]) {
      // Every link in every input text must point at a host the simulator serves, so no input
      // leads a client out to the real network.
      for (const auto& url : urls_in(input["text"]))
        EXPECT_TRUE(served.count(host_of(url))) << url;
    }
  }
  std::set<std::string> sites;
  for (const auto& site : catalogue["sites"])
    sites.insert(site["name"]);
  // The catalogue lists nine distinct sites.
  EXPECT_EQ(sites.size(), 9u);
}

TEST_F(SitesimTest, EveryExpectedMediaAddressIsServed) {
  for (const auto* entry : sim().works()) {
    // Checks the plain expectation and, when a work has one, its user-cookie expectation.
    const Expect* expects[] = {&entry->expect, entry->with_user_cookie ? &*entry->with_user_cookie : nullptr};
    for (const Expect* expect : expects) {
      if (!expect) continue;
      std::vector<net::Header> headers;
      for (const auto& header : expect->media_headers)
        headers.push_back({header.name, header.value});
      std::vector<std::string> urls = expect->videos;
      urls.insert(urls.end(), expect->images.begin(), expect->images.end());
      for (const auto& url : {expect->cover, expect->music})
        if (!url.empty()) urls.push_back(url);
      for (const auto& url : urls) {
        SCOPED_TRACE(entry->id + " " + url);
        // The Range header is pushed for one fetch and popped right after it, so the list holds
        // only the work's media headers again for the next address.
        headers.push_back({"Range", "bytes=0-7"});
        // A downloader follows the play endpoints' redirects to the file.
        auto reply = fetch({.url = url, .headers = headers, .follow_redirects = true});
        headers.pop_back();
        ASSERT_TRUE(reply) << reply.error_detail;
        // Each address must answer a ranged request with 206 and exactly the 8 bytes asked for.
        EXPECT_EQ(reply.status, 206);
        EXPECT_EQ(reply.body.size(), 8u);
      }
    }
  }
}

TEST_F(SitesimTest, EveryShortLinkRedirectsWithAnEmptyBody) {
  int checked = 0;
  for (const auto* entry : sim().works()) {
    for (const auto& input : entry->inputs) {
      if (input.form != "short_link") continue;
      SCOPED_TRACE(entry->id + " " + input.text);
      auto reply = get(input.text, {kIphone});
      ASSERT_TRUE(reply) << reply.error_detail;
      // Any redirect from 301 to 308 is accepted, but it must carry a Location and no body.
      EXPECT_GE(reply.status, 301);
      EXPECT_LE(reply.status, 308);
      EXPECT_FALSE(reply.header("Location").empty());
      EXPECT_TRUE(reply.body.empty());
      ++checked;
    }
  }
  // At least ten short links across the catalogue are checked.
  EXPECT_GE(checked, 10);
}

TEST_F(SitesimTest, SwitchesWorkOverHttpToo) {
  const std::string id_url =
      "https://www.iesdouyin.com/web/api/v2/aweme/slidesinfo/?aweme_ids=%5B7350810998023949599%5D";
  // The control host's break and mend endpoints set and clear a route switch over plain http, just
  // as the C++ calls do. An unknown work gives 400.
  ASSERT_EQ(get("http://control.sitesim.example/break?work=douyin-video&route=D1").status, 200);
  EXPECT_TRUE(nlohmann::json::parse(get(id_url, {kIphone}).body)["aweme_details"].empty());
  ASSERT_EQ(get("http://control.sitesim.example/mend?work=douyin-video&route=D1").status, 200);
  EXPECT_EQ(nlohmann::json::parse(get(id_url, {kIphone}).body)["aweme_details"].size(), 1u);
  EXPECT_EQ(get("http://control.sitesim.example/break?work=nothing&route=D1").status, 400);
}

TEST_F(SitesimTest, HuoshanCandidatesRedirectUnlessSwitchedOff) {
  const Work& video = work("huoshan-video");
  const std::string clean = video.expect.videos.at(0);
  struct Case {
    std::string name;
    std::string url;
    std::string broken;  // the switch set first, if any
    int status;
    bool to_clean;
  } cases[] = {
      {"_source with watermark=0", video.expect.also_accepted.at(2), "", 302, true},
      {"_playback", video.expect.also_accepted.at(0), "", 302, true},
      {"_source by item_id", video.expect.also_accepted.at(1), "", 302, true},
      {"_source switched off", video.expect.also_accepted.at(2), "source", 404, false},
      {"_playback switched off", video.expect.also_accepted.at(0), "playback", 404, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Switches are reset for each case, so a route switched off in one case does not leak into the
    // next.
    sim().reset_switches();
    // Huoshan's switches are named "source" and "playback" after the candidate they turn off. A
    // switched-off candidate answers 404.
    if (!c.broken.empty()) sim().set_route_broken("huoshan-video", c.broken);
    auto reply = get(c.url);
    ASSERT_TRUE(reply) << reply.error_detail;
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("Location") == clean, c.to_clean);
  }
  auto info = get("https://share.huoshan.com/api/item/info?item_id=6700000000000000001");
  std::string reflow = nlohmann::json::parse(info.body)["data"]["item_info"]["url"];
  // The reflow address from the item info API redirects somewhere other than the clean address.
  auto watermarked = get(reflow);
  EXPECT_EQ(watermarked.status, 302);
  EXPECT_NE(watermarked.header("Location"), clean);
}

TEST_F(SitesimTest, MeipaiDataVideoDecodesToTheVideo) {
  // These two checks pin meipai_decode and meipai_encode to one fixed pair. The encoder is given a
  // scheme-relative address, and the decoder returns it with https: in front.
  EXPECT_EQ(meipai_decode("5701Ly9tQzdnZpZGVvLmV4YW1wbGUvNjk0OTk0MTQ2NzEzODc4MjkxMS5tcDQkXw="),
            "https://mvvideo.example/6949941467138782911.mp4");
  EXPECT_EQ(meipai_encode("//mvvideo.example/6949941467138782911.mp4", 4213, "Qz", "kXw"),
            "5701Ly9tQzdnZpZGVvLmV4YW1wbGUvNjk0OTk0MTQ2NzEzODc4MjkxMS5tcDQkXw=");
  const Work& video = work("meipai-video");
  struct Case {
    std::string name;
    std::string url;
    net::Header agent;
    bool has_video;
  } cases[] = {
      {"app share, http", input("meipai-video", "full_address"), kDesktop, true},
      {"by id, https", input("meipai-video", "by_id"), kDesktop, true},
      {"mobile agent", input("meipai-video", "by_id"), kIphone, false},
      {"changed page", input("meipai-changed", "by_id"), kDesktop, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = get(c.url, {c.agent});
    ASSERT_EQ(page.status, 200);
    // The data-video attribute appears only on a desktop-agent page of a working video. The mobile
    // page and the changed page lack it, and quoted_after then returns empty.
    std::string data_video = quoted_after(page.body, "data-video=\"");
    ASSERT_EQ(!data_video.empty(), c.has_video);
    if (c.has_video) {
      EXPECT_EQ(meipai_decode(data_video), video.expect.videos.at(0));
    }
  }
}

TEST_F(SitesimTest, WeishiCdnRefusesAnyReferer) {
  const std::string video = work("weishi-video").expect.videos.at(0);
  struct Case {
    std::string name;
    std::vector<net::Header> headers;
    int status;
  } cases[] = {
      {"no referer", {{"Range", "bytes=0-3"}}, 206},
      {"its own page as referer", {{"Referer", "https://isee.weishi.qq.com/"}}, 302},
      {"empty-looking referer", {{"Referer", "x"}}, 302},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The Weishi CDN serves a ranged request without any Referer as 206, and answers 302 to any
    // Referer at all, even its own site's.
    auto reply = get(video, c.headers);
    ASSERT_TRUE(reply) << reply.error_detail;
    EXPECT_EQ(reply.status, c.status);
  }
}

TEST_F(SitesimTest, WeishiPlayPageVariantsAndFallback) {
  // POSTs the JSON play-page request for one feed id and parses the reply without throwing.
  auto play_page = [](std::string_view feed) {
    auto reply = fetch(
        {.url = "https://api.weishi.qq.com/trpc.weishi.weishi_h5_proxy.weishi_h5_proxy/WSH5GetPlayPage",
         .method = net::Method::post,
         .headers = {kIphone, {"Content-Type", "application/json"}},
         .body = R"({"req_header":{},"req_body":{"feedid":")" + std::string(feed) +
                 R"(","recommendtype":0,"datalvl":"all","_weishi_mapExt":{"traceid":"","need264":"1"}}})"});
    return nlohmann::json::parse(reply.body, nullptr, false);
  };
  // Counts the entries of video_spec_urls whose haveWatermark is 0.
  auto clean_entries = [](const nlohmann::json& body) {
    int count = 0;
    for (const auto& [key, entry] : body["rsp_body"]["feeds"][0]["video_spec_urls"].items())
      count += entry["haveWatermark"] == 0;
    return count;
  };
  // A normal feed offers three watermark-free variants.
  EXPECT_EQ(clean_entries(play_page("81PB80exg1X6EG6Ay")), 3);
  EXPECT_EQ(clean_entries(play_page("77R1kkS8f1Kn6vM7M")), 0);  // W1 broken by design
  // A deleted feed comes back with no feeds and a non-empty errmsg.
  auto deleted = play_page("81PB80exg1X6EGdel")["rsp_body"];
  EXPECT_TRUE(deleted["feeds"].empty());
  EXPECT_FALSE(deleted["errmsg"].get<std::string>().empty());
  // The older GET endpoint on h5.weishi.qq.com gives video_url, the address the weishi-legacy work
  // expects.
  auto legacy = nlohmann::json::parse(
      get("https://h5.weishi.qq.com/webapp/json/weishi/WSH5GetPlayPage?feedid=77R1kkS8f1Kn6vM7M", {kIphone})
          .body);
  EXPECT_EQ(legacy["data"]["feeds"][0]["video_url"], work("weishi-legacy").expect.videos.at(0));
}

// Plain-http APIs (NetEase N1, Xiaoying's JSONP) both ways in, and Momo's form POST.
TEST_F(SitesimTest, PlainHttpAndFormApisAnswerAsDocumented) {
  // Each case runs both ways in and must answer 200 with the given text somewhere in its body.
  struct Case {
    std::string name;
    net::Request request;
    std::string expected_in_body;
  } cases[] = {
      {"NetEase N1",
       {.url = "http://music.163.com/api/mv/detail?id=10958064&type=mp4",
        .headers = {{"Referer", "http://music.163.com/api/"}}},
       work("netease-mv").expect.videos.at(0)},
      {"NetEase N1 login wall",
       {.url = "http://music.163.com/api/mv/detail?id=10958067&type=mp4"},
       "\"code\":-462"},
      {"NetEase N2 deleted", {.url = "https://music.163.com/mv?id=10958066"}, "u-errlg-404"},
      {"Xiaoying videourl",
       {.url = "http://w.api.xiaoying.co/webapi2/rest/video/"
               "videourl?callback=videocallbackvideosrc&appkey=30000000&"
               "puid=e3qd9&ver=2&format=MP4"},
       "videocallbackvideosrc({\"url\":\"" + work("xiaoying-video").expect.videos.at(0) + "\"})"},
      {"Xiaoying publishinfo",
       {.url = "http://w.api.xiaoying.co/webapi2/rest/video/publishinfo.get?callback=videocallbackinfo&"
               "appkey=30000000&puid=e3qd9"},
       "videocallbackinfo({\"videoinfo\":{\"coverurl\":\"" + work("xiaoying-video").expect.cover},
      {"Momo profiles",
       {.url = "https://m.immomo.com/inc/microvideo/share/profiles",
        .method = net::Method::post,
        .headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                    {"X-Requested-With", "XMLHttpRequest"}},
        .body = "feedids=ax10274960933"},
       work("momo-video").expect.videos.at(0)},
      {"Momo deleted",
       {.url = "https://m.immomo.com/inc/microvideo/share/profiles",
        .method = net::Method::post,
        .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
        .body = "feedids=at8984164801"},
       "\"ec\":404"},
  };
  for (Via via : {Via::proxy, Via::host_map}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + " via " + via_name(via));
      auto reply = fetch(c.request, via);
      ASSERT_TRUE(reply) << reply.error_detail;
      EXPECT_EQ(reply.status, 200);
      EXPECT_NE(reply.body.find(c.expected_in_body), std::string::npos) << reply.body;
    }
  }
  // og:video carries the address percent-encoded.
  auto page = get("https://music.163.com/video?id=8E1D3C1F2A3B4C5D6E7F8091A2B3C4D5");
  EXPECT_EQ(
      quoted_after(page.body, "og:video\" content=\"").rfind("http%3A%2F%2Fvodkgeyttp8.vod.126.net%2F", 0),
      0u);
}

// Replaces each %XX with the byte its two hex digits give, so "a%3Ab" becomes "a:b". Everything
// else is copied unchanged.
std::string percent_decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Gathers 6 bits per character and emits a byte whenever 8 are ready. Decoding stops at the first
// character outside the alphabet, so '=' padding ends it: "TWE=" gives "Ma". The shifts wrap
// harmlessly in the unsigned buffer, since only the low bits are read.
std::string base64_decode(const std::string& text) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    auto value = alphabet.find(c);
    if (value == std::string::npos) break;
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

TEST_F(SitesimTest, ToutiaoAndXiguaPagesAnswerAsDocumented) {
  // Registers a Toutiao guest ttwid. The Set-Cookie must be scoped to .toutiao.com, and the first
  // cookie's value is taken as the ttwid.
  auto registered =
      fetch({.url = "https://ttwid.bytedance.com/ttwid/union/register/",
             .method = net::Method::post,
             .headers = {{"Content-Type", "application/json"}},
             .body = R"({"aid":24,"needFid":false,"region":"cn","service":"www.toutiao.com","union":true})"});
  ASSERT_EQ(registered.status, 200);
  EXPECT_NE(registered.header("Set-Cookie").find("Domain=.toutiao.com"), std::string_view::npos);
  const std::string ttwid = "ttwid=" + registered.cookies().at(0).second;

  auto short_reply = get(input("toutiao-video", "short_link"));
  ASSERT_EQ(short_reply.status, 302);
  std::string page_url(short_reply.header("Location"));
  EXPECT_NE(get(page_url).body.find("byted_acrawler"), std::string::npos);  // no ttwid yet

  auto page = get(page_url, {kDesktop, {"Cookie", ttwid}});
  // Toutiao puts its page data percent-encoded inside this script tag, so it is decoded before
  // parsing. The second of the two entries in video_list is the expected address.
  const std::string marker = "<script id=\"RENDER_DATA\" type=\"application/json\">";
  auto from = page.body.find(marker);
  ASSERT_NE(from, std::string::npos) << page.body;
  from += marker.size();
  auto data = nlohmann::json::parse(
      percent_decode(page.body.substr(from, page.body.find("</script>", from) - from)), nullptr, false);
  ASSERT_FALSE(data.is_discarded()) << page.body;
  auto& list = data["data"]["initialVideo"]["videoPlayInfo"]["video_list"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["main_url"], work("toutiao-video").expect.videos.at(0));

  // T5: the SSR page only with a browser cookie, its addresses in base64, a bare undefined inside.
  const std::string ssr = input("xigua-ssr-only", "full_address");
  // With only the ttwid, the SSR page holds no hydrated data. Adding __ac_nonce and
  // __ac_signature, as a browser would send, brings it.
  EXPECT_EQ(get(ssr, {kDesktop, {"Cookie", ttwid}}).body.find("_SSR_HYDRATED_DATA"), std::string::npos);
  auto hydrated = get(ssr, {kDesktop, {"Cookie", ttwid + "; __ac_nonce=0a1b; __ac_signature=_02B4sim"}}).body;
  auto start = hydrated.find("window._SSR_HYDRATED_DATA=");
  ASSERT_NE(start, std::string::npos);
  start += std::string("window._SSR_HYDRATED_DATA=").size();
  std::string text = hydrated.substr(start, hydrated.find("</script>", start) - start);
  // The raw text is not valid JSON because of a bare undefined.
  EXPECT_TRUE(nlohmann::json::parse(text, nullptr, false).is_discarded());
  // Each ":undefined" (10 characters) becomes ":null". The search can resume at the same position
  // because ":null" cannot match the pattern again.
  for (auto at = text.find(":undefined"); at != std::string::npos; at = text.find(":undefined", at))
    text.replace(at, 10, ":null");
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded());
  std::string encoded = parsed["anyVideo"]["gidInformation"]["packerData"]["video"]["videoResource"]["normal"]
                              ["video_list"]["video_2"]["main_url"];
  // The main_url here is base64, and decodes to the address the user-cookie expectation lists.
  EXPECT_EQ(base64_decode(encoded), work("xigua-ssr-only").with_user_cookie->videos.at(0));

  // A Douyin short link handing over to Xigua, and the Douyin-hosted page (T4).
  auto handover = get(input("xigua-on-douyin", "douyin_short_link"), {kIphone});
  EXPECT_EQ(handover.status, 302);
  // The Douyin short link for this work redirects to its page on ixigua.com.
  EXPECT_NE(handover.header("Location").find("ixigua.com/video/7144194760184594977"), std::string_view::npos);
  auto t4 =
      embedded_json(get(input("xigua-on-douyin", "douyin_hosted"), {kIphone}).body, "window._ROUTER_DATA = ");
  EXPECT_EQ(t4["loaderData"]["video_(id)/page"]["videoInfoRes"]["item_list"][0]["desc"],
            work("xigua-on-douyin").expect.title);
}

}  // namespace
}  // namespace sitesim
