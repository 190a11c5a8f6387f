/*
 * Tests the helpers that the site extractors share, using tables of cases: URL splitting, host
 * matching, query reading and reference resolution; dotted JSON paths and prefix parsing; a small
 * HTML reader with CSS-like selectors, script-JSON extraction and a nesting bound; mapping of
 * fetch results to error kinds; and run_routes, which tries routes in order, combines their
 * failures, stops on a profile and can remember the route that answered. The last group drives a
 * Session through FakeSites, a set of local HTTPS servers whose request log (seen, count) shows
 * what the session actually sent. Hosts are routed to it through SiteUpstream.
 */
#include "service/sites/common.h"
#include "service/sites/sites.h"

#include <gtest/gtest.h>

#include "tests/sites/fake_sites.h"
#include "tests/support/scoped_env.h"

namespace service::sites {
namespace {

using sites_testing::FakeSites;
using sites_testing::SiteUpstream;

// ---- URL pieces -------------------------------------------------------------------------------

TEST(SitesUrl, SplitsWhatTheSitesSend) {
  // parts is nullopt where split_url must refuse the URL.
  struct Case {
    std::string_view url;
    std::optional<UrlParts> parts;
  };
  // Authority keeps its case and port while host is lowercased and loses the port; "user@" is
  // dropped from authority; a missing path reads as "/"; the fragment never joins the query.
  // Refused inputs are a non-http scheme, text without a scheme and an empty host.
  const Case cases[] = {
      {"https://V.Douyin.com/abc/", UrlParts{"https", "V.Douyin.com", "v.douyin.com", "/abc/", ""}},
      {"HTTP://www.meipai.com:8080/video/650/1?a=1#x",
       UrlParts{"http", "www.meipai.com:8080", "www.meipai.com", "/video/650/1", "a=1"}},
      {"https://user@kph8gvfz.m.chenzhongtech.com?x=1",
       UrlParts{"https", "kph8gvfz.m.chenzhongtech.com", "kph8gvfz.m.chenzhongtech.com", "/", "x=1"}},
      {"ftp://example.org/a", std::nullopt},
      {"v.douyin.com/abc", std::nullopt},
      {"https:///path", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parts = split_url(c.url);
    // Presence is compared first, so c.parts is dereferenced only when both sides have a value.
    ASSERT_EQ(parts.has_value(), c.parts.has_value());
    if (!parts) continue;
    EXPECT_EQ(parts->scheme, c.parts->scheme);
    EXPECT_EQ(parts->authority, c.parts->authority);
    EXPECT_EQ(parts->host, c.parts->host);
    EXPECT_EQ(parts->path, c.parts->path);
    EXPECT_EQ(parts->query, c.parts->query);
  }
}

// A host matches when it equals the domain or ends with "." plus the domain, compared without
// case. A domain that sits in the middle of the host, or that only ends the host's last label,
// does not match.
TEST(SitesUrl, HostMatchesWholeLabelsOnly) {
  struct Case {
    std::string_view host, domain;
    bool match;
  };
  const Case cases[] = {
      {"douyin.com", "douyin.com", true},
      {"v.douyin.com", "douyin.com", true},
      {"V.DOUYIN.COM", "douyin.com", true},
      {"notdouyin.com", "douyin.com", false},
      {"douyin.com.evil.example", "douyin.com", false},
      {"com", "douyin.com", false},
      {"x.iesdouyin.com", "douyin.com", false},
      {"x.iesdouyin.com", "iesdouyin.com", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_matches(c.host, c.domain), c.match) << c.host << " vs " << c.domain;
  }
}

TEST(SitesUrl, QueryParametersAreDecoded) {
  struct Case {
    std::string_view url, name;
    std::optional<std::string> value;
  };
  // Values are percent-decoded. A name with no "=" gives "", and a longer name that only starts
  // with the wanted name is no match. Text without "?" is read as a bare query. A trailing "%"
  // with no hex digits stays literal.
  const Case cases[] = {
      {"https://share.huoshan.com/x?item_id=123&tag=0", "item_id", "123"},
      {"https://www.douyin.com/jingxuan?modal_id=7&x", "x", ""},
      {"https://h/?a=%5B1%5D#frag", "a", "[1]"},
      {"https://h/?ab=1", "a", std::nullopt},
      {"https://h/path", "a", std::nullopt},
      {"video_id=v02&line=0", "line", "0"},
      {"https://h/?a=1%", "a", "1%"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(query_param(c.url, c.name), c.value) << c.url;
  }
}

TEST(SitesUrl, LocationIsResolvedAgainstTheRequest) {
  struct Case {
    std::string_view base, location, expected;
  };
  // Absolute locations are kept, a scheme-relative one takes the base's scheme, and an absolute
  // path keeps the base's authority and port. A relative path joins the base's directory before
  // dot segments are removed: "/a/b/c" with "d/../e" gives "/a/b/d/../e", then "/a/b/e". A
  // query-only location replaces just the query.
  const Case cases[] = {
      {"https://v.douyin.com/abc/", "https://www.iesdouyin.com/share/video/1/",
       "https://www.iesdouyin.com/share/video/1/"},
      {"https://v.douyin.com/abc/", "//www.iesdouyin.com/x", "https://www.iesdouyin.com/x"},
      {"https://v.kuaishou.com/abc", "/fw/photo/5?x=1", "https://v.kuaishou.com/fw/photo/5?x=1"},
      {"https://h.example/a/b/c?q", "d/../e", "https://h.example/a/b/e"},
      {"https://h.example/a/b/c?q", "?r=1", "https://h.example/a/b/c?r=1"},
      {"https://h.example:8443/a/b", "../x", "https://h.example:8443/x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_reference(c.base, c.location), c.expected) << c.location;
  }
}

TEST(SitesUrl, LastSegmentAndDigits) {
  // The trailing slash and the query are ignored when taking the last segment, and a bare root
  // gives "".
  EXPECT_EQ(last_path_segment("https://v.douyin.com/iAtsqge2Y1U/"), "iAtsqge2Y1U");
  EXPECT_EQ(last_path_segment("https://www.douyin.com/video/123?x=1"), "123");
  EXPECT_EQ(last_path_segment("https://www.douyin.com/"), "");
  EXPECT_TRUE(all_digits("7291234567890123456"));
  EXPECT_FALSE(all_digits(""));
  EXPECT_FALSE(all_digits("12a"));
  EXPECT_EQ(percent_encode("a b/[1]"), "a%20b%2F%5B1%5D");
  // A malformed escape such as "%zz" is passed through unchanged rather than failing the whole
  // decode.
  EXPECT_EQ(percent_decode("%E6%8A%96%zz"), "\xE6\x8A\x96%zz");
}

// ---- JSON -------------------------------------------------------------------------------------

TEST(SitesJson, PathsReachWhatIsThereAndNothingElse) {
  // Paths are split on dots, so keys holding parentheses and slashes are still reachable in a
  // single segment.
  const Json doc = Json::parse(R"({"a":{"list":[{"u":"x"},{"u":"y"}],"n":42,"f":1.5,"t":true,"s":"7"},
                                   "video_(id)/page":{"k":"v"}})");
  struct Case {
    std::string_view path;
    std::string text;
    bool present;
  };
  // Numeric segments index arrays and -1 takes the last element. An index past the end, a
  // non-numeric index or "01x" is absent. json_string renders numbers as text but gives "" for a
  // bool that is present. Descending into a scalar is absent.
  const Case cases[] = {
      {"a.list.0.u", "x", true}, {"a.list.-1.u", "y", true},
      {"a.list.2.u", "", false}, {"a.list.x", "", false},
      {"a.n", "42", true},       {"a.f", "1.5", true},
      {"a.t", "", true},         {"a.missing", "", false},
      {"a.n.deeper", "", false}, {"video_(id)/page.k", "v", true},
      {"a.list.01x", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(json_at(doc, c.path) != nullptr, c.present);
    EXPECT_EQ(json_string(doc, c.path), c.text);
  }
  // json_int accepts integers and numeric strings, but rejects a float rather than truncating it.
  EXPECT_EQ(json_int(doc, "a.n"), 42);
  EXPECT_EQ(json_int(doc, "a.s"), 7);
  EXPECT_EQ(json_int(doc, "a.f"), std::nullopt);
  EXPECT_NE(json_array(doc, "a.list"), nullptr);
  EXPECT_EQ(json_array(doc, "a.n"), nullptr);
  const Json empty = Json::array();
  // -1 on an empty array is absent; it does not wrap around.
  EXPECT_EQ(json_at(empty, "-1"), nullptr);
}

TEST(SitesJson, PrefixParseStopsAfterTheValue) {
  // parse_json_prefix reads one value after leading whitespace and ignores what follows, which
  // suits script assignments. parse_json, by contrast, rejects any trailing text.
  EXPECT_EQ(parse_json_prefix(R"( {"a":1};window.b = 2;)")->at("a"), 1);
  EXPECT_EQ(parse_json_prefix("[1,2]\n"), Json::parse("[1,2]"));
  EXPECT_FALSE(parse_json_prefix("undefined;"));
  EXPECT_FALSE(parse_json_prefix(""));
  EXPECT_FALSE(parse_json_prefix(R"({"a":)"));
  EXPECT_TRUE(parse_json(R"({"a":1})"));
  EXPECT_FALSE(parse_json(R"({"a":1};)"));
}

// ---- HTML -------------------------------------------------------------------------------------

constexpr std::string_view page = R"(<!doctype html><html><head>
<meta name="description" content="标题 from meta"><meta property="og:video" content="https://v.example/1.mp4">
<script>var x = 1;</script>
<script>window._ROUTER_DATA = {"loaderData":{"k":"</div>"}};window.other = 3</script>
</head><body>
<div id="detailVideo" class="box wide"><img src="//img.example/c.jpg"></div>
<h1 class="detail-cover-title">  标题
  two </h1>
<img class="detail-avatar round" alt="作者" src="//a.example/a.jpg">
<div class="detail-name"><a href="/user/123456">作者</a></div>
<div id="shareMediaBtn" data-video="abc"></div>
<p><a href="/first">1</a><a href="/second">2</a></p>
</body></html>)";

// Selectors cover id, tag#id, class chains, descendants, and attribute tests with quoted or bare
// values. Attribute names are looked up without case. A malformed selector gives nullopt instead
// of throwing.
TEST(SitesHtml, SelectorsFindAttributesAndText) {
  const Html html(page);
  struct Case {
    std::string_view selector, attribute;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"#shareMediaBtn", "data-video", "abc"},
      {"div#shareMediaBtn", "DATA-VIDEO", "abc"},
      {"span#shareMediaBtn", "data-video", std::nullopt},
      {"#detailVideo img", "src", "//img.example/c.jpg"},
      {".wide img", "src", "//img.example/c.jpg"},
      {".box.wide img", "src", "//img.example/c.jpg"},
      {".detail-name img", "src", std::nullopt},
      {".detail-avatar", "alt", "作者"},
      {"img.round", "src", "//a.example/a.jpg"},
      {".detail-name a", "href", "/user/123456"},
      {"meta[name=description]", "content", "标题 from meta"},
      {R"(meta[property="og:video"])", "content", "https://v.example/1.mp4"},
      {"meta[property=og:image]", "content", std::nullopt},
      {"[data-video]", "id", "shareMediaBtn"},
      {"#", "id", std::nullopt},
      {"meta[name", "content", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(html.attribute(c.selector, c.attribute), c.value) << c.selector;
  }
  // attributes returns every match in document order. text collapses inner whitespace and trims
  // the ends.
  EXPECT_EQ(html.attributes("p a", "href"), (std::vector<std::string>{"/first", "/second"}));
  EXPECT_EQ(html.text(".detail-cover-title"), "标题 two");
  EXPECT_EQ(html.text(".absent"), std::nullopt);
}

// The marker is found inside a script, and the value after its "=" is parsed. The "</div>" within
// a JSON string does not cut the value short, because only the script's own end tag ends the text.
TEST(SitesHtml, ScriptJsonIsCutAtItsElement) {
  const Html html(page);
  const auto data = html.script_json("window._ROUTER_DATA");
  ASSERT_TRUE(data);
  EXPECT_EQ(json_string(*data, "loaderData.k"), "</div>");
  EXPECT_FALSE(html.script_json("window.INIT_STATE"));
  // A marker without an assignment after it is not a value.
  EXPECT_FALSE(html.script_json("var"));
  // Only the two script elements of the page are counted.
  EXPECT_EQ(html.scripts().size(), 2u);
  EXPECT_FALSE(Html("<script>window.A = {broken</script>").script_json("window.A"));
  EXPECT_FALSE(Html("").attribute("a", "href"));
}

TEST(SitesHtml, NestingPastTheBoundIsRefusedBeforeParsing) {
  auto nested = [](std::size_t depth, std::string_view open) {
    std::string html;
    for (std::size_t i = 0; i < depth; ++i)
      html += open;
    return html + "<span id=\"x\" title=\"found\"></span>";
  };
  // Deep but within the bound: parsed and found.
  const Html fine(nested(Html::max_html_depth - 10, "<div>"));
  EXPECT_TRUE(fine.parsed());
  EXPECT_EQ(fine.attribute("#x", "title"), "found");
  // Past it: refused at once instead of parsing for minutes.
  const Html deep(nested(200000, "<div>"));
  EXPECT_FALSE(deep.parsed());
  EXPECT_EQ(deep.attribute("#x", "title"), std::nullopt);
  // Void elements, self-closed tags, closed siblings and script text do not count as depth.
  std::string wide;
  // 5000 rounds give twenty thousand elements, yet the open nesting stays shallow. The '<div>'
  // inside script text must not be read as a tag.
  for (int i = 0; i < 5000; ++i)
    wide += "<img src=a><br/><p>x</p><script>if (a<b) x = '<div>';</script>";
  wide += "<span id=\"x\" title=\"wide\"></span>";
  const Html flat(wide);
  EXPECT_TRUE(flat.parsed());
  EXPECT_EQ(flat.attribute("#x", "title"), "wide");
}

// ---- Failures ---------------------------------------------------------------------------------

net::Response response_with(int status, net::FetchError error = net::FetchError::none) {
  // Only status and error are set; every other field keeps its default.
  net::Response response;
  response.status = status;
  response.error = error;
  return response;
}

TEST(SitesFailures, ExchangesMapToTheTaxonomy) {
  struct Case {
    net::Response response;
    std::optional<ErrorKind> kind;
  };
  // 2xx statuses give no error; 404 and 410 mean the work is gone; 401, 403 and 429 mean risk
  // control; 5xx statuses and transport failures mean unreachable. Other statuses and an oversized
  // body mean the upstream changed, and a bad_request fetch error is internal.
  const Case cases[] = {
      {response_with(200), std::nullopt},
      {response_with(204), std::nullopt},
      {response_with(404), ErrorKind::work_unavailable},
      {response_with(410), ErrorKind::work_unavailable},
      {response_with(401), ErrorKind::risk_control},  // a login wall, as the relay reads it
      {response_with(403), ErrorKind::risk_control},
      {response_with(429), ErrorKind::risk_control},
      {response_with(500), ErrorKind::upstream_unreachable},
      {response_with(503), ErrorKind::upstream_unreachable},
      {response_with(302), ErrorKind::upstream_changed},
      {response_with(400), ErrorKind::upstream_changed},
      {response_with(0, net::FetchError::refused), ErrorKind::upstream_unreachable},
      {response_with(0, net::FetchError::timed_out), ErrorKind::upstream_unreachable},
      {response_with(0, net::FetchError::tls), ErrorKind::upstream_unreachable},
      {response_with(200, net::FetchError::too_large), ErrorKind::upstream_changed},
      {response_with(0, net::FetchError::bad_request), ErrorKind::internal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response.status);
    const auto error = exchange_error(c.response, "page");
    ASSERT_EQ(error.has_value(), c.kind.has_value());
    if (!error) continue;
    EXPECT_EQ(error->kind, *c.kind);
    // Each detail is prefixed with the label passed to exchange_error.
    EXPECT_TRUE(error->detail.starts_with("page: ")) << error->detail;
  }
}

// An API client learns which request failed and how; libcurl's words (they may name the
// operator's proxy and its port) go to the log alone, through every route's failure.
TEST(SitesFailures, TheNetworkLibrarysWordsAreForTheLogAlone) {
  net::Response refused = response_with(0, net::FetchError::refused);
  refused.error_detail = "Failed to connect to 10.1.2.3 port 3128 after 0 ms: Couldn't connect to server";
  const auto error = exchange_error(refused, "K1 page");
  ASSERT_TRUE(error);
  // detail carries only the error's name. log_detail adds the library's text in parentheses, so
  // only the log sees hosts and ports.
  EXPECT_EQ(error->detail, "K1 page: refused");
  EXPECT_EQ(error->log_detail, "K1 page: refused (" + refused.error_detail + ")");

  const Route routes[] = {
      {"K1", [&] { return Outcome(*error); }},
      {"K2", [] { return Outcome(make_error(ErrorKind::risk_control, "K2 reply: HTTP 403")); }}};
  // run_routes joins each failure as "name: detail" with "; ", keeping the route order, and builds
  // detail and log_detail in parallel.
  const Outcome outcome = run_routes(routes);
  const Error& combined = std::get<Error>(outcome);
  EXPECT_EQ(combined.detail, "K1: K1 page: refused; K2: K2 reply: HTTP 403");
  EXPECT_EQ(combined.log_detail,
            "K1: K1 page: refused (" + refused.error_detail + "); K2: K2 reply: HTTP 403");

  // With no failure carrying library text, log_detail stays empty rather than copying detail.
  const Route quiet[] = {
      {"K2", [] { return Outcome(make_error(ErrorKind::risk_control, "K2 reply: HTTP 403")); }}};
  EXPECT_EQ(std::get<Error>(run_routes(quiet)).log_detail, "");
}

TEST(SitesFailures, RetryAfterIsReadWhenGiven) {
  net::Response limited = response_with(429);
  limited.headers.push_back({"Retry-After", "120"});
  // A Retry-After given in seconds is taken as is. The date form on the next line is not parsed
  // and falls back to default_retry_after_s.
  EXPECT_EQ(exchange_error(limited, "api")->retry_after_s, 120);
  limited.headers[0].value = "Wed, 21 Oct 2026 07:28:00 GMT";
  EXPECT_EQ(exchange_error(limited, "api")->retry_after_s, default_retry_after_s);
}

TEST(SitesFailures, RoutesCombineAsTheSheetRecommends) {
  const Error gone = make_error(ErrorKind::work_unavailable, "gone");
  const Error risk = make_error(ErrorKind::risk_control, "risk");
  const Error down = make_error(ErrorKind::upstream_unreachable, "down");
  const Error changed = make_error(ErrorKind::upstream_changed, "changed");
  struct Case {
    std::vector<Error> failures;
    ErrorKind kind;
  };
  // The cases give the precedence gone over risk control over changed over unreachable, whatever
  // the position of each failure in the list.
  const Case cases[] = {
      {{changed, risk, gone}, ErrorKind::work_unavailable},
      {{down, risk, changed}, ErrorKind::risk_control},
      {{down, down}, ErrorKind::upstream_unreachable},
      {{down, changed}, ErrorKind::upstream_changed},
      {{changed}, ErrorKind::upstream_changed},
  };
  for (const Case& c : cases) {
    std::vector<Route> routes;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < c.failures.size(); ++i)
      names.push_back("R" + std::to_string(i + 1));
    for (std::size_t i = 0; i < c.failures.size(); ++i) {
      // Each error is captured by value, so every lambda keeps its own copy after the loop ends.
      routes.push_back({names[i], [error = c.failures[i]] { return Outcome(error); }});
    }
    const Outcome outcome = run_routes(routes);
    ASSERT_TRUE(std::holds_alternative<Error>(outcome));
    const Error& error = std::get<Error>(outcome);
    EXPECT_EQ(error.kind, c.kind);
    // Every route's failure is in the detail, for the log.
    for (const std::string& name : names)
      EXPECT_NE(error.detail.find(name + ": "), std::string::npos) << error.detail;
  }
}

TEST(SitesFailures, FirstWorkWinsAndAProfileStopsTheSearch) {
  int third_runs = 0;
  // R2 answers after R1 fails, so R3 must never run; third_runs stays 0.
  const Route routes[] = {
      {"R1", [] { return Outcome(make_error(ErrorKind::upstream_changed, "x")); }},
      {"R2", [] { return Outcome(Work{.title = "t"}); }},
      {"R3",
       [&] {
         ++third_runs;
         return Outcome(Work{});
       }},
  };
  const Outcome outcome = run_routes(routes);
  ASSERT_TRUE(std::holds_alternative<Work>(outcome));
  EXPECT_EQ(std::get<Work>(outcome).route, "R2");
  EXPECT_EQ(third_runs, 0);

  // A Work that names its own route is reported as "route/variant", as in "H1/reflow".
  const Route variant[] = {{"H1", [] { return Outcome(Work{.route = "reflow"}); }}};
  EXPECT_EQ(std::get<Work>(run_routes(variant)).route, "H1/reflow");

  // unsupported_link from a route ends the search at once, because no later route could accept
  // that link.
  const Route stop[] = {
      {"R1", [] { return Outcome(make_error(ErrorKind::unsupported_link, "profile")); }},
      {"R2",
       [&] {
         ++third_runs;
         return Outcome(Work{});
       }},
  };
  const Outcome stopped = run_routes(stop);
  ASSERT_TRUE(std::holds_alternative<Error>(stopped));
  EXPECT_EQ(std::get<Error>(stopped).kind, ErrorKind::unsupported_link);
  EXPECT_EQ(third_runs, 0);
}

// A site whose first route stopped carrying data pays for it once, not on every link: the route
// that answered goes first, the rest keep their order, and every 16th call keeps the site's own
// order so that a mended first route takes over again.
TEST(SitesRouteMemory, TheRouteThatAnsweredGoesFirstAndTheSitesOrderIsTriedNowAndThen) {
  bool first_mended = false;
  std::vector<std::string> tried;
  const Route routes[] = {
      {"R1",
       [&] {
         tried.push_back("R1");
         return first_mended ? Outcome(Work{}) : Outcome(make_error(ErrorKind::upstream_changed, "no data"));
       }},
      {"R2",
       [&] {
         tried.push_back("R2");
         return Outcome(make_error(ErrorKind::risk_control, "captcha"));
       }},
      {"R3",
       [&] {
         tried.push_back("R3");
         return Outcome(Work{.route = "variant"});
       }},
  };
  // 16 is the period: the first call and every 16th call after it run the site's own order.
  RouteMemory memory(16);
  struct Call {
    int number;  // 1-based call of the site
    std::vector<std::string> tried;
    std::string answer;
  };
  // R1 fails and R2 hits a captcha, so R3 answers and is remembered. Calls 2 to 16 try only R3,
  // and call 17 runs the full order again.
  const Call calls[] = {
      {1, {"R1", "R2", "R3"}, "R3/variant"},  // no memory yet: the site's order
      {2, {"R3"}, "R3/variant"},
      {16, {"R3"}, "R3/variant"},
      {17, {"R1", "R2", "R3"}, "R3/variant"},  // the 17th call (16 since the first) explores
      {18, {"R3"}, "R3/variant"},
  };
  int number = 0;
  for (const Call& call : calls) {
    Outcome outcome;
    // Calls are run up to the listed number. tried is cleared before each call, so only the listed
    // call's attempts are checked.
    while (number < call.number) {
      tried.clear();
      outcome = run_routes(routes, memory);
      ++number;
    }
    SCOPED_TRACE(call.number);
    EXPECT_EQ(tried, call.tried);
    ASSERT_TRUE(std::holds_alternative<Work>(outcome));
    EXPECT_EQ(std::get<Work>(outcome).route, call.answer);
  }
  EXPECT_EQ(memory.last(), "R3");

  // Mended: the next exploring call finds R1 again, and R1 is remembered from then on.
  first_mended = true;
  // After call 18 this runs calls 19 to 32, which still try only R3, so the next call, the 33rd,
  // explores like calls 1 and 17.
  while (number % 16 != 0) {
    run_routes(routes, memory);
    ++number;
  }
  tried.clear();
  // The exploring call tries R1 first; it now answers, so nothing else is tried and R1 becomes the
  // remembered route.
  EXPECT_EQ(std::get<Work>(run_routes(routes, memory)).route, "R1");
  EXPECT_EQ(tried, std::vector<std::string>{"R1"});
  tried.clear();
  run_routes(routes, memory);
  EXPECT_EQ(tried, std::vector<std::string>{"R1"});

  // A remembered route that fails now falls back to the others in the site's order.
  first_mended = false;
  tried.clear();
  // The remembered R1 fails, so the remaining routes are tried in the site's order and R3 answers
  // again.
  EXPECT_EQ(std::get<Work>(run_routes(routes, memory)).route, "R3/variant");
  EXPECT_EQ(tried, (std::vector<std::string>{"R1", "R2", "R3"}));
}

// The programs hand the user's cookies to the extractors; the extractors read no environment.
TEST(SitesConfig, TheProgramsTakeTheCookiesFromTheirEnvironment) {
  {
    const testing_support::ScopedEnv kuaishou("VIDPARSE_KUAISHOU_COOKIE", "userId=1");
    // The one-argument form is used where the variable should be absent; the expected empty
    // xigua_cookie depends on that.
    const testing_support::ScopedEnv xigua("VIDPARSE_XIGUA_COOKIE");
    const service::sites::SitesConfig config = service::sites::sites_config_from_environment();
    EXPECT_EQ(config.kuaishou_cookie, "userId=1");
    EXPECT_EQ(config.xigua_cookie, "");
    // Reading from the environment keeps route memory on.
    EXPECT_TRUE(config.remember_routes);
  }
  // The inner block's ScopedEnv objects have ended, so only this variable is set here.
  const testing_support::ScopedEnv xigua("VIDPARSE_XIGUA_COOKIE", "ttwid=1");
  EXPECT_EQ(service::sites::sites_config_from_environment().xigua_cookie, "ttwid=1");
}

// ---- Session against real servers -------------------------------------------------------------

class SitesSession : public ::testing::Test {
 protected:
  // FakeSites makes its certificates with the openssl command, and the ASSERT in SetUp stops the
  // test body when that fails.
  void SetUp() override { ASSERT_TRUE(sites.valid()) << "no openssl command to make test certificates"; }
  FakeSites sites;
  // Declared after sites, so members are built in that order and upstream is built from an
  // existing FakeSites.
  SiteUpstream upstream{sites};
};

TEST_F(SitesSession, CookiesOfOneHopReachTheNextHostAndRedirectsAreRead) {
  sites.on("GET", "v.kuaishou.com", "/abc", [](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Set-Cookie", "did=web_1; Path=/; HttpOnly");
    response.set_header("Location", "/step");
  });
  sites.on("GET", "v.kuaishou.com", "/step", [](const httplib::Request&, httplib::Response& response) {
    response.status = 301;
    response.set_header("Set-Cookie", "kpf=PC; Path=/");
    response.set_header("Location", "https://v.m.chenzhongtech.com/fw/photo/5");
  });
  sites.reply("v.m.chenzhongtech.com", "/fw/photo/5", 200, "page");
  Session session(upstream);

  // step makes one request without following, resolves the relative Location against the request
  // URL, and stores the hop's cookie.
  const Hop first = session.step({.url = "https://v.kuaishou.com/abc"});
  EXPECT_EQ(first.response.status, 302);
  EXPECT_EQ(first.location, "https://v.kuaishou.com/step");
  EXPECT_EQ(session.cookie("did"), "web_1");

  const Hop last = session.follow({.url = "https://v.kuaishou.com/abc"});
  EXPECT_EQ(last.response.status, 200);
  EXPECT_EQ(last.url, "https://v.m.chenzhongtech.com/fw/photo/5");
  EXPECT_EQ(last.response.body, "page");
  const auto seen = sites.seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().host, "v.m.chenzhongtech.com");
  auto cookie = seen.back().headers.find("Cookie");
  ASSERT_NE(cookie, seen.back().headers.end());
  // Both hops' cookies, in the order they were set, reach the final host, even though it differs
  // from the one that set them.
  EXPECT_EQ(cookie->second, "did=web_1; kpf=PC");
}

TEST_F(SitesSession, FollowStopsOnLoopsAndAtTheCap) {
  sites.redirect("www.meipai.com", "/a", "/b");
  sites.redirect("www.meipai.com", "/b", "/a");
  Session session(upstream);
  // /a and /b redirect to each other. Following stops once a URL repeats, after at most three
  // requests, and returns the last redirect.
  const Hop looped = session.follow({.url = "https://www.meipai.com/a"});
  EXPECT_TRUE(is_redirect(looped.response.status));
  EXPECT_LE(sites.count("www.meipai.com", "/a") + sites.count("www.meipai.com", "/b"), 3);

  sites.on("GET", "www.meipai.com", "/n", [](const httplib::Request& request, httplib::Response& response) {
    const int n = request.has_param("i") ? std::stoi(request.get_param_value("i")) : 0;
    response.status = 302;
    response.set_header("Location", "/n?i=" + std::to_string(n + 1));
  });
  sites.forget();
  // A cap of 3 allows the first request plus three redirects, which makes 4 requests; the result
  // is still a redirect.
  const Hop capped = session.follow({.url = "https://www.meipai.com/n"}, 3);
  EXPECT_TRUE(is_redirect(capped.response.status));
  EXPECT_EQ(sites.count("www.meipai.com", "/n"), 4);
}

TEST_F(SitesSession, CallersCookieWinsOverTheJars) {
  sites.on("GET", "www.douyin.com", "/set", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Set-Cookie", "ttwid=guest");
    response.set_header("Set-Cookie", "other=1");
    response.set_content("ok", "text/plain");
  });
  sites.reply("www.douyin.com", "/use", 200, "ok");
  Session session(upstream);
  session.fetch({.url = "https://www.douyin.com/set"});
  session.fetch({.url = "https://www.douyin.com/use", .headers = {{"Cookie", "ttwid=mine"}}});
  // The caller's ttwid replaces the jar's, and jar cookies with other names are appended after the
  // caller's.
  EXPECT_EQ(sites.seen().back().headers.find("Cookie")->second, "ttwid=mine; other=1");
  // A name that merely ends like a jar's cookie does not hide it.
  session.fetch({.url = "https://www.douyin.com/use", .headers = {{"Cookie", "xttwid=1; other =2"}}});
  EXPECT_EQ(sites.seen().back().headers.find("Cookie")->second, "xttwid=1; other =2; ttwid=guest");
  // Setting the value "deleted" drops the cookie from the header entirely.
  session.set_cookie("other", "deleted");
  EXPECT_EQ(session.cookie_header(), "ttwid=guest");
}

TEST_F(SitesSession, ProbeLearnsWithoutDownloading) {
  // 4 MiB, so a full download would show up in the body size.
  const std::string big(4 << 20, 'v');
  sites.reply("v3.douyinvod.com", "/video.mp4", 200, big, "video/mp4");
  sites.redirect("aweme.snssdk.com", "/play/", "https://v3.douyinvod.com/video.mp4");
  sites.reply("aweme.snssdk.com", "/gone", 404, "");
  Session session(upstream);
  const Hop direct = probe(session, {.url = "https://v3.douyinvod.com/video.mp4"});
  EXPECT_TRUE(answered(direct));
  // probe reads at most one byte of the 4 MiB body.
  EXPECT_LT(direct.response.body.size(), 2u);
  const Hop moved = probe(session, {.url = "https://aweme.snssdk.com/play/"});
  EXPECT_TRUE(answered(moved));
  // A redirect counts as answered, with its target kept in location and not fetched.
  EXPECT_EQ(moved.location, "https://v3.douyinvod.com/video.mp4");
  EXPECT_FALSE(answered(probe(session, {.url = "https://aweme.snssdk.com/gone"})));
  // front() is the first probe's request, which asked for the single byte with a Range header.
  EXPECT_EQ(sites.seen().front().headers.find("Range")->second, "bytes=0-0");
}

}  // namespace
}  // namespace service::sites
