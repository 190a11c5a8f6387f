// Weishi: 2026 short links that 302 to the isee share page, the h5 feed pages people paste
// (/weishi/feed/<id>/, /weishi/wsfeed/<id>/), the trpc POST (W1) with video_spec_urls, the legacy
// GET (W2), and a CDN that refuses any Referer. The share pages are client-rendered apps: 2026
// pages carry no Vise.initState, nor any other data.

#include <array>

#include "tools/sitesim/site.h"

namespace sitesim {
namespace {

// Picks which answer the two APIs give for a work: video is the normal case, and the other shapes
// drive the deleted, watermark-only, missing-field and 403 branches in play_page and
// legacy_play_page, as well as the expectation chosen in works().
enum class Shape { video, deleted, changed, no_play_addresses, risk };

// One simulated work. The string_views point into literals in kWorks, so they stay valid for the
// whole program. feed_id keys both APIs and builds every URL, and work_id is the key passed to
// state.broken and the id of the catalogue entry.
struct WeishiWork {
  std::string_view work_id;
  std::string_view feed_id;
  std::string_view code;  // video.weishi.qq.com/<code>; empty: legacy links only
  Shape shape;
  std::string_view desc;
  std::string_view author;
};

// weishi-legacy is the only entry with an empty code. It therefore gets the legacy input set in
// works(), and no short link reaches it, because find never matches an empty value.
constexpr std::array<WeishiWork, 6> kWorks = {{
    {"weishi-video", "81PB80exg1X6EG6Ay", "dpIibFVG", Shape::video, "周末去爬山 #户外 #运动", "爱爬山的阿强"},
    {"weishi-legacy", "77R1kkS8f1Kn6vM7M", "", Shape::video, "做人留一线，日后好相见！", "老街坊"},
    {"weishi-deleted", "81PB80exg1X6EGdel", "dEl0wSaa", Shape::deleted, "", ""},
    {"weishi-changed", "81PB80exg1X6EGchg", "cHg0wSbb", Shape::changed, "没有无水印地址的作品", "改版"},
    {"weishi-no-play-addresses", "81PB80exg1X6EGnsp", "nPa0wSdd", Shape::no_play_addresses,
     "字段不见了的作品", "改版二"},
    {"weishi-risk", "81PB80exg1X6EGrsk", "rSk0wScc", Shape::risk, "", ""},
}};

// Linear search that compares the chosen member through a pointer-to-member, so one function looks
// works up by feed_id or by code; the first match wins. An empty value never matches, so a request
// for "/" on the short-link host (path.substr(1) is "") does not land on weishi-legacy, whose code
// is empty.
const WeishiWork* find(std::string_view WeishiWork::*field, std::string_view value) {
  for (const auto& work : kWorks) {
    if (!value.empty() && work.*field == value) return &work;
  }
  return nullptr;
}

std::string variant_url(const WeishiWork& work, std::string_view key) {
  return "http://v.weishi.qq.com/gzc_1047_" + std::string(work.feed_id) + "_" + std::string(key) +
         ".f70.mp4?dis_k=5a2b3c4d&dis_t=1760000000&weishi_play_expire=1790000000";
}
std::string https_of(std::string url) {
  return url.replace(0, 4, "https");
}
std::string cover_url(const WeishiWork& work) {
  return "https://xp.qpic.cn/oscar_pic/0/1047_" + std::string(work.feed_id) + "/480";
}
// The address W2 gives as video_url. works() expects exactly this string for weishi-legacy.
std::string legacy_video(const WeishiWork& work) {
  return "https://v.weishi.qq.com/legacy_" + std::string(work.feed_id) + ".mp4?dis_k=9f8e7d&dis_t=1760000000";
}
// The long isee address that short links redirect to. It is also offered as the full_address or
// long_form input.
std::string share_url(const WeishiWork& work) {
  return "https://isee.weishi.qq.com/ws/app-pages/share/index.html?wxplay=1&id=" + std::string(work.feed_id) +
         "&spid=8039370111235498765&qua=v1_and_weishi_8.120.0_590_212011_d&chid=100081014&pkg=3670&attach=cp_"
         "reserves3_1000370011";
}
std::string feed_page(const WeishiWork& work) {
  return "https://h5.weishi.qq.com/weishi/feed/" + std::string(work.feed_id) + "/";
}
std::string wsfeed_page(const WeishiWork& work) {
  return "https://h5.weishi.qq.com/weishi/wsfeed/" + std::string(work.feed_id) + "/";
}
// The legacy share form: the feed path plus /wsfeed, with the id repeated in the query.
std::string legacy_url(const WeishiWork& work) {
  return "https://h5.weishi.qq.com/weishi/feed/" + std::string(work.feed_id) +
         "/wsfeed?wxplay=1&id=" + std::string(work.feed_id) +
         "&spid=1560000000000000&qua=v1_and_weishi_6.0.0_588_212011_d&chid=100081003";
}

// One video_spec_urls entry. Key, size, quality and watermark vary per call, while coding, fps and
// size stay fixed; size is sent as a string, not a number.
nlohmann::json variant(const WeishiWork& work, std::string_view key, int width, int height, int quality,
                       int watermark) {
  return {{"url", variant_url(work, key)},
          {"width", width},
          {"height", height},
          {"videoQuality", quality},
          {"videoCoding", 1},
          {"haveWatermark", watermark},
          {"fps", 30},
          {"size", "3452397"}};
}

// Route W1. It accepts only POST with a JSON body holding req_body.feedid and answers ret -1
// otherwise. The checks run in order: an unknown or deleted feed gets isdeleted 1 with empty
// feeds, risk gets 403, and only then is a feed built.
Reply play_page(const Request& request, State& state) {
  if (request.method != "POST") return text(405, "");
  // Parsing with exceptions off turns a malformed body into a discarded value instead of a throw,
  // which the check below catches.
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.contains("req_body") || !body["req_body"].contains("feedid"))
    return json_reply({{"rsp_header", {{"ret", -1}}}, {"rsp_body", nlohmann::json::object()}});
  // An empty or unknown feedid finds no work and so falls into the deleted answer.
  std::string feed_id = body["req_body"].value("feedid", "");
  const WeishiWork* work = find(&WeishiWork::feed_id, feed_id);
  if (!work || work->shape == Shape::deleted)
    return json_reply(
        {{"rsp_header", nlohmann::json::object()},
         {"rsp_body", {{"isdeleted", 1}, {"errmsg", "该作品已被删除"}, {"feeds", nlohmann::json::array()}}}});
  if (work->shape == Shape::risk) return text(403, "Forbidden");
  // Watermark becomes 1 for the changed shape or when the state marks W1 broken for this work.
  // Keys 0, 45 and 46 then all carry haveWatermark 1, matching the route's when_broken text. Key
  // 999 is watermarked in every case, so a client has to choose by haveWatermark rather than take
  // any entry.
  int watermark = work->shape == Shape::changed || state.broken(work->work_id, "W1") ? 1 : 0;
  nlohmann::json variants = {{"0", variant(*work, "0", 720, 1280, 3, watermark)},
                             {"45", variant(*work, "45", 540, 960, 2, watermark)},
                             {"46", variant(*work, "46", 540, 960, 2, watermark)},
                             {"999", variant(*work, "999", 1080, 1920, 3, 1)}};
  // video_url points at a top_ path, which the CDN branch in handle always redirects to
  // refused.html, so no video is served from it.
  nlohmann::json feed = {
      {"id", work->feed_id},
      {"feed_desc", work->desc},
      {"poster", {{"id", 123}, {"nick", work->author}}},
      {"video_url", "http://v.weishi.qq.com/top_" + std::string(work->feed_id) + ".mp4?dis_k=0"},
      {"video_cover", {{"static_cover", {{"url", cover_url(*work)}}}}},
      {"video_spec_urls", variants}};
  // The whole field is removed rather than emptied, so the client sees a feed with no
  // video_spec_urls key at all.
  if (work->shape == Shape::no_play_addresses) feed.erase("video_spec_urls");
  return json_reply({{"rsp_header", nlohmann::json::object()},
                     {"rsp_body", {{"isdeleted", 0}, {"errmsg", ""}, {"feeds", {feed}}}}});
}

// Route W2, a GET with feedid in the query. A deleted or unknown feed still gets ret 0, with
// data.errmsg and empty feeds. Risk answers 403 before the broken check, and a broken route
// answers ret -1 with null data.
Reply legacy_play_page(const Request& request, State& state) {
  const WeishiWork* work = find(&WeishiWork::feed_id, request.param("feedid"));
  if (!work || work->shape == Shape::deleted)
    return json_reply({{"ret", 0},
                       {"msg", ""},
                       {"data", {{"errmsg", "该作品已被删除"}, {"feeds", nlohmann::json::array()}}}});
  if (work->shape == Shape::risk) return text(403, "Forbidden");
  if (state.broken(work->work_id, "W2"))
    return json_reply({{"ret", -1}, {"msg", "system busy"}, {"data", nullptr}});
  nlohmann::json feed = {
      {"id", work->feed_id},
      {"feed_desc_withat", work->desc},
      {"images", {{{"url", cover_url(*work)}}}},
      {"poster",
       {{"nick", work->author}, {"avatar", "https://xp.qpic.cn/oscar_pic/0/avatar/100"}, {"createtime", 0}}}};
  // The changed and no_play_addresses shapes omit video_url, so W2 has no video for them either;
  // works() expects UPSTREAM_CHANGED on W2 for both.
  if (work->shape != Shape::changed && work->shape != Shape::no_play_addresses)
    feed["video_url"] = legacy_video(*work);
  return json_reply({{"ret", 0}, {"msg", ""}, {"data", {{"errmsg", ""}, {"feeds", {feed}}}}});
}

// Dispatches first by host, then by path, and returns std::nullopt for any request it does not
// match.
std::optional<Reply> handle(const Request& request, State& state) {
  const std::string& host = request.host;
  const std::string& path = request.path;
  if (host == "video.weishi.qq.com") {
    // substr(1) drops the leading slash: "/dpIibFVG" becomes "dpIibFVG". Any other path, including
    // one with a trailing slash, matches no code and gets not_found.
    const WeishiWork* work = find(&WeishiWork::code, path.substr(1));
    if (!work) return not_found();
    return redirect(share_url(*work));
  }
  // rfind(prefix, 0) == 0 is a starts-with test. Every isee path and the feed and wsfeed paths on
  // h5 get the same shell page, so share pages never yield data and a client must use the APIs.
  if (host == "isee.weishi.qq.com" || (host == "h5.weishi.qq.com" && (path.rfind("/weishi/feed/", 0) == 0 ||
                                                                      path.rfind("/weishi/wsfeed/", 0) == 0)))
    // A client-rendered app: no embedded data.
    return html(
        "<!DOCTYPE html><html><head><title>微视</title></head><body><div id=\"app\"></div>"
        "<script src=\"https://isee.weishi.qq.com/ws/app-pages/share/js/index.js\"></script></body></html>");
  if (host == "api.weishi.qq.com" && path == "/trpc.weishi.weishi_h5_proxy.weishi_h5_proxy/WSH5GetPlayPage")
    return play_page(request, state);
  if (host == "h5.weishi.qq.com" && path == "/webapp/json/weishi/WSH5GetPlayPage")
    return legacy_play_page(request, state);
  // The Referer test comes before any path test, so a request that carries one is redirected
  // whatever it asks for.
  if (host == "v.weishi.qq.com") {
    // Any Referer at all is refused with a redirect; none gets the file.
    if (!request.header("Referer").empty()) return redirect("https://v.weishi.qq.com/refused.html");
    // top_ addresses are refused even without a Referer; everything else except refused.html is
    // served through media_reply.
    if (path.rfind("/top_", 0) == 0) return redirect("https://v.weishi.qq.com/refused.html");
    if (path == "/refused.html") return text(403, "Forbidden");
    return media_reply(state, "video", path);
  }
  if (host == "xp.qpic.cn") return media_reply(state, "image", path);
  return std::nullopt;
}

// Builds the catalogue entries. The input forms depend on whether the work has a short code, and
// the expectation depends on its shape.
std::vector<Work> works() {
  std::vector<Work> out;
  for (const auto& entry : kWorks) {
    Work work{.id = std::string(entry.work_id), .site = "weishi"};
    // A work without a short code is offered only in legacy, long isee and feed-page forms.
    if (entry.code.empty()) {
      work.inputs = {
          {"full_address", legacy_url(entry)},
          {"share_text", std::string(entry.desc) + ">>" + legacy_url(entry)},
          {"long_form", share_url(entry)},
          {"feed_page", feed_page(entry)},
          {"wsfeed_page", wsfeed_page(entry)},
          {"feed_page_text", std::string(entry.desc) + " >> " + feed_page(entry) + " 快来微视看看"}};
    } else {
      // The short link is the form that handle redirects to share_url.
      std::string short_link = "https://video.weishi.qq.com/" + std::string(entry.code);
      work.inputs = {
          {"short_link", short_link},
          {"full_address", share_url(entry)},
          {"share_text", std::string(entry.desc.empty() ? "微视作品" : entry.desc) + " >> " + short_link},
          {"legacy_form", legacy_url(entry)},
          {"feed_page", feed_page(entry)},
          {"wsfeed_page_text", "看看这个微视 " + wsfeed_page(entry) + " 打开微视"}};
    }
    // Sets each work's kind, description and expected outcome.
    switch (entry.shape) {
      case Shape::video:
        work.kind = "video";
        work.description =
            "video_spec_urls: 0 (1280, q3), 45 and 46 (960, q2, same pair), 999 watermarked (1920)";
        // The expected video is the https form of key 0; keys 45 and 46 are also accepted. Key 999
        // is not accepted because it always carries a watermark.
        work.expect = {
            .route = "W1",
            .title = std::string(entry.desc),
            .cover = cover_url(entry),
            .videos = {https_of(variant_url(entry, "0"))},
            .also_accepted = {https_of(variant_url(entry, "45")), https_of(variant_url(entry, "46"))},
            .author = std::string(entry.author),
            .note = "the CDN refuses any Referer: send none"};
        // weishi-legacy has Shape::video but is marked with W1 broken, so every W1 entry comes
        // back watermarked. The expectation therefore moves to W2 and its legacy_video address,
        // and also_accepted is cleared because those addresses came from W1.
        if (entry.work_id == "weishi-legacy") {
          work.kind = "fallback";
          work.description = "W1 broken by design (every entry watermarked): W2 answers";
          work.broken_routes = {"W1"};
          work.expect.route = "W2";
          work.expect.videos = {legacy_video(entry)};
          work.expect.also_accepted.clear();
        }
        break;
      case Shape::deleted:
        work.kind = "deleted";
        work.description = "W1: feeds empty with errmsg; W2: data.errmsg";
        // A deleted work is expected to be recognised on W1 already, from isdeleted and the empty
        // feeds.
        work.expect = {.error = "WORK_UNAVAILABLE", .route = "W1"};
        break;
      case Shape::changed:
        work.kind = "changed";
        work.description = "W1: no entry with haveWatermark 0; W2: the feed has no video_url";
        // W1 offers no entry with haveWatermark 0 and W2 has no video_url, so the failure is
        // expected on W2, the last route tried.
        work.expect = {.error = "UPSTREAM_CHANGED", .route = "W2"};
        break;
      case Shape::no_play_addresses:
        work.kind = "changed";
        work.description = "W1: the feed has no video_spec_urls at all; W2: the feed has no video_url";
        work.expect = {.error = "UPSTREAM_CHANGED", .route = "W2"};
        break;
      case Shape::risk:
        work.kind = "risk_control";
        work.description = "W1 and W2 answer 403";
        // Both routes answer 403, so the error is expected on W2, the last route.
        work.expect = {.error = "RISK_CONTROL",
                       .route = "W2",
                       .note = "403 read as risk control (no site signal known)"};
        break;
    }
    out.push_back(std::move(work));
  }
  return out;
}

}  // namespace

// The hosts list names every host that handle answers.
Site make_weishi() {
  return {
      .name = "weishi",
      .display_name = "微视",
      .hosts = {"video.weishi.qq.com", "isee.weishi.qq.com", "api.weishi.qq.com", "h5.weishi.qq.com",
                "v.weishi.qq.com", "xp.qpic.cn"},
      .routes = {{.id = "W1",
                  .request =
                      "POST https://api.weishi.qq.com/trpc.weishi.weishi_h5_proxy.weishi_h5_proxy/"
                      "WSH5GetPlayPage {\"req_body\":{\"feedid\":…}}; rsp_body.feeds[0].video_spec_urls",
                  .when_broken = "every video_spec_urls entry has haveWatermark 1"},
                 {.id = "W2",
                  .request = "GET https://h5.weishi.qq.com/webapp/json/weishi/WSH5GetPlayPage?feedid=<id>; "
                             "data.feeds[0]",
                  .when_broken = "{\"ret\":-1,\"msg\":\"system busy\",\"data\":null}"}},
      .works = works(),
      .handle = handle,
  };
}

}  // namespace sitesim
