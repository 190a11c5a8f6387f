// Toutiao and Xigua: m.toutiao.com/is/ and v.ixigua.com short links, the guest-ttwid desktop
// page with RENDER_DATA (T1, also for Xigua ids: T3), 微头条 image posts (T2), the Douyin-hosted
// Xigua page (T4), and the Xigua SSR page that needs a user's browser cookies (T5). Also the link
// forms pasted in 2026: ixigua.com/is/<code>/, www.ixigua.com/i<id> and /a<id>, and
// m.toutiaoimg.cn/a<id>/ (where these point is not known; here they lead to the same pages).

#include <array>
#include <cctype>

#include "tools/sitesim/site.h"

namespace sitesim {
namespace {

// Besides choosing the route that answers, three shapes (xigua, on_douyin, ssr_only) count as
// Xigua works through is_xigua, which decides which short links, pages and input forms apply.
enum class Shape {
  video,       // T1
  weitoutiao,  // T2 images
  xigua,       // a Xigua id T1 also knows (T3)
  on_douyin,   // T1 broken by design, T4 answers
  ssr_only,    // T1 shows the anti-bot page; T4 has no item; T5 with a user cookie
  deleted,     // T1 404
  risk,        // T1 always the anti-bot page
  changed,     // RENDER_DATA without initialVideo
};

// One fixed work; id is used in every page path and media address, so the same id must appear in
// the expected outcomes works() builds.
struct ToutiaoWork {
  std::string_view work_id;
  std::string_view id;
  std::string_view code;  // m.toutiao.com/is/<code>/ or v.ixigua.com/<code>/
  Shape shape;
  std::string_view title;
  std::string_view author;
};

// Video URI of the on_douyin item: douyin_hosted_page puts it in the served item and works()
// derives the expected cover and play addresses from it, so both sides use this one value.
constexpr std::string_view kDouyinUri = "v0200fg10000xiguaondouyin0000000";

// The on_douyin row takes its id from kXiguaOnDouyinId rather than a literal; every other id is a
// 19-digit string.
constexpr std::array<ToutiaoWork, 8> kWorks = {{
    {"toutiao-video", "7500000000000000001", "dtj1pND", Shape::video, "三分钟看懂家常红烧肉", "厨房里的老李"},
    {"toutiao-weitoutiao", "7500000000000000002", "wTt0002", Shape::weitoutiao, "今天拍到的城市夜景",
     "夜行者"},
    {"xigua-video", "7500000000000000003", "iJx0003", Shape::xigua, "西瓜视频：山间小路骑行", "骑行阿杰"},
    {"xigua-on-douyin", kXiguaOnDouyinId, "dYx0004", Shape::on_douyin, "也在抖音上的西瓜视频 #旅行",
     "旅行的猫"},
    {"xigua-ssr-only", "7500000000000000005", "sSr0005", Shape::ssr_only, "只能从西瓜页面拿到的视频",
     "西瓜作者"},
    {"toutiao-deleted", "7500000000000000006", "dEl0006", Shape::deleted, "", ""},
    {"toutiao-risk", "7500000000000000007", "rSk0007", Shape::risk, "", ""},
    {"toutiao-changed", "7500000000000000008", "cHg0008", Shape::changed, "", ""},
}};

bool is_xigua(const ToutiaoWork& work) {
  return work.shape == Shape::xigua || work.shape == Shape::on_douyin || work.shape == Shape::ssr_only;
}

// Looks a work up by the field the member pointer selects (id or code); an empty value never
// matches, so an empty path segment gives null.
const ToutiaoWork* find(std::string_view ToutiaoWork::*field, std::string_view value) {
  for (const auto& work : kWorks) {
    if (!value.empty() && work.*field == value) return &work;
  }
  return nullptr;
}

// The 720p and 1080p addresses differ only in one path segment; works() expects 1080p and also
// accepts 720p.
std::string main_url(const ToutiaoWork& work, std::string_view definition) {
  return "https://v3-default.ixigua.com/sim/" + std::string(work.id) + "/" + std::string(definition) +
         "/video.mp4?a=24&br=1024&mime_type=video_mp4";
}
std::string poster(const ToutiaoWork& work) {
  return "https://p3-sign.toutiaoimg.com/tos-cn-i-0004/" + std::string(work.id) + "~tplv-noop.jpg";
}
// Index 0 and 1 are the two pictures of a 微头条 post; index 0 doubles as the expected cover.
std::string image(const ToutiaoWork& work, int index) {
  return "https://p3-sign.toutiaoimg.com/tos-cn-i-0022/" + std::string(work.id) + "_" +
         std::to_string(index) + "~tplv-large.jpg";
}
// ssr_page serves these addresses base64-encoded, while the T5 expectation names them in plain
// form, so a reader must decode main_url before comparing.
std::string ssr_video(const ToutiaoWork& work, std::string_view definition) {
  return "http://v9-xg-web.example/" + std::string(work.id) + "/" + std::string(definition) + "/video.mp4";
}

// The RENDER_DATA body is the JSON text run through percent_encode, so the reader has to decode it
// before parsing.
std::string render_data_page(const nlohmann::json& data) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>今日头条</title></head><body><div "
         "id=\"root\"></div>"
         "<script id=\"RENDER_DATA\" type=\"application/json\">" +
         percent_encode(dump(data)) + "</script></body></html>";
}

// What a request without a fresh cookie meets: the anti-bot script and nothing else.
Reply acrawler_page() {
  return html(
      "<!DOCTYPE html><html><head><script>window.byted_acrawler&&window.byted_acrawler.init({aid:24,dfp:!0});"
      "</script><script src=\"https://lf3-cdn-tos.bytescm.com/obj/rc-web-sdk/acrawler.js\"></script></head>"
      "<body></body></html>");
}

// The userId suffix is the id from character 13 on, e.g. 7500000000000000001 gives
// "MS4wLjABAAAA000001"; an id shorter than 13 characters would make substr throw, but only the
// 19-digit ids reach here, since video_page turns on_douyin away first.
nlohmann::json initial_video(const ToutiaoWork& work) {
  return {{"title", work.title},
          {"poster", poster(work)},
          {"coverUrl", poster(work)},
          {"userInfo", {{"name", work.author}, {"userId", "MS4wLjABAAAA" + std::string(work.id.substr(13))}}},
          {"publishTime", 1747483344},
          {"playCount", 1},
          {"commentCount", 0},
          {"repinCount", 0},
          {"detailUrl", "https://www.toutiao.com/video/" + std::string(work.id) + "/"},
          {"videoPlayInfo",
           {{"video_duration", 9.753},
            {"video_list",
             {{{"main_url", main_url(work, "720p")},
               {"video_meta",
                {{"definition", "720p"},
                 {"vwidth", 720},
                 {"vheight", 1280},
                 {"codec_type", "h264"},
                 {"vtype", "mp4"},
                 {"size", 1},
                 {"fps", 30},
                 {"real_bitrate", 1000000}}}},
              {{"main_url", main_url(work, "1080p")},
               {"video_meta",
                {{"definition", "1080p"},
                 {"vwidth", 1080},
                 {"vheight", 1920},
                 {"codec_type", "h264"},
                 {"vtype", "mp4"},
                 {"size", 1},
                 {"fps", 30},
                 {"real_bitrate", 2000000}}}}}}}}};
}

// The ttwid check comes before the lookup result, so without the cookie even unknown or deleted
// ids get the anti-bot page; with it, unknown, deleted and 微头条 ids get 404, risk and ssr_only
// still get anti-bot, and changed, on_douyin or a broken T1 get RENDER_DATA with no initialVideo.
Reply video_page(const Request& request, State& state, std::string_view id) {
  const ToutiaoWork* work = find(&ToutiaoWork::id, id);
  if (request.cookie("ttwid").empty()) return acrawler_page();
  if (!work || work->shape == Shape::deleted || work->shape == Shape::weitoutiao) return not_found();
  if (work->shape == Shape::risk || work->shape == Shape::ssr_only) return acrawler_page();
  if (work->shape == Shape::changed || work->shape == Shape::on_douyin || state.broken(work->work_id, "T1"))
    return html(render_data_page({{"data", {{"channel", "video"}}}}));
  return html(render_data_page({{"data", {{"initialVideo", initial_video(*work)}}}}));
}

// Needs no cookie, unlike video_page; only the weitoutiao shape is served, and a broken T2 gives
// RENDER_DATA without articleInfo.
Reply weitoutiao_page(State& state, std::string_view id) {
  const ToutiaoWork* work = find(&ToutiaoWork::id, id);
  if (!work || work->shape != Shape::weitoutiao) return not_found();
  if (state.broken(work->work_id, "T2")) return html(render_data_page({{"data", {{"channel", "w"}}}}));
  // The two entries in largeImageList are exactly the images works() expects for T2, first one
  // also serving as cover.
  nlohmann::json thread_base = {{"title", work->title},
                                {"user", {{"info", {{"name", work->author}, {"user_id", "1234"}}}}},
                                {"largeImageList", {{{"url", image(*work, 0)}}, {{"url", image(*work, 1)}}}}};
  return html(render_data_page({{"data", {{"articleInfo", {{"thread", {{"threadBase", thread_base}}}}}}}}));
}

// Unless the work is on_douyin and T4 is not broken, the page carries only the "视频不存在" message
// under commonContext, which is what T4's reader sees for every other id.
Reply douyin_hosted_page(State& state, std::string_view id) {
  const ToutiaoWork* work = find(&ToutiaoWork::id, id);
  nlohmann::json page_data = {{"commonContext", {{"msg", "视频不存在"}}}};
  if (work && work->shape == Shape::on_douyin && !state.broken(work->work_id, "T4"))
    page_data = {{"videoInfoRes",
                  {{"item_list",
                    {douyin_item({std::string(work->id), std::string(work->title), std::string(kDouyinUri),
                                  std::string(work->author)})}},
                   {"filter_list", nlohmann::json::array()}}}};
  // The loader key "video_(id)/page" is a literal string, and _ROUTER_DATA is plain JSON, not
  // percent-encoded like RENDER_DATA.
  nlohmann::json router = {{"loaderData", {{"video_(id)/page", page_data}}}};
  return html(
      "<!DOCTYPE html><html><head><title>西瓜视频</title></head><body><script>window._ROUTER_DATA = " +
      dump(router) + "</script></body></html>");
}

// Only Xigua shapes are served; a non-Xigua or unknown id gets 404 before any cookie is looked at.
Reply ssr_page(const Request& request, State& state, std::string_view id) {
  const ToutiaoWork* work = find(&ToutiaoWork::id, id);
  if (!work || !is_xigua(*work)) return not_found();
  // The cookies must be a browser's: without __ac_signature the page lacks its data.
  if (request.cookie("__ac_signature").empty() || state.broken(work->work_id, "T5"))
    return html(
        "<!DOCTYPE html><html><head><title>西瓜视频</title></head><body><div "
        "id=\"app\"></div></body></html>");
  // Every main_url is base64 of an ssr_video address; the normal list holds 720p and 1080p, and
  // the DASH part holds a separate 1080p video and an audio track.
  nlohmann::json video = {
      {"title", work->title},
      {"poster_url", poster(*work)},
      {"video_abstract", work->title},
      {"user_info", {{"name", work->author}, {"user_id", "1"}, {"avatar_url", poster(*work)}}},
      {"videoResource",
       {{"normal",
         {{"video_list",
           {{"video_1",
             {{"definition", "720p"},
              {"main_url", base64(ssr_video(*work, "720p"))},
              {"vheight", 720},
              {"vtype", "mp4"},
              {"size", 1}}},
            {"video_2",
             {{"definition", "1080p"},
              {"main_url", base64(ssr_video(*work, "1080p"))},
              {"vheight", 1080},
              {"vtype", "mp4"},
              {"size", 1}}}}}}},
        {"dash",
         {{"dynamic_video",
           {{"dynamic_video_list",
             {{{"main_url", base64(ssr_video(*work, "dash-1080p"))}, {"vheight", 1080}}}},
            {"dynamic_audio_list", {{{"main_url", base64(ssr_video(*work, "dash-audio"))}}}}}}}}}}};
  // The insert lands just before the closing brace, e.g. {"anyVideo":{…}} becomes
  // {"anyVideo":{…},"extra":undefined}, which relies on dump writing an object that ends in "}".
  std::string data = dump({{"anyVideo", {{"gidInformation", {{"packerData", {{"video", video}}}}}}}});
  // The page's object carries a bare `undefined`, which is not JSON.
  data.insert(data.size() - 1, ",\"extra\":undefined");
  return html(
      "<!DOCTYPE html><html><head><title>西瓜视频</title></head><body><script id=\"SSR_HYDRATED_DATA\" "
      "nonce=\"argus-csp-token\">window._SSR_HYDRATED_DATA=" +
      data + "</script></body></html>");
}

// Strips every leading and trailing slash but keeps inner ones, e.g. "/is/dtj1pND/" becomes
// "is/dtj1pND" and "/" becomes "".
std::string strip_slashes(std::string text) {
  while (!text.empty() && text.back() == '/')
    text.pop_back();
  while (!text.empty() && text.front() == '/')
    text.erase(0, 1);
  return text;
}

// Toutiao short links refuse Xigua works and Xigua short links refuse the rest with 404, so each
// short-link form only ever reaches its own kind of page.
std::optional<Reply> handle(const Request& request, State& state) {
  const std::string& host = request.host;
  const std::string& path = request.path;
  if (host == "m.toutiao.com" && path.rfind("/is/", 0) == 0) {
    const ToutiaoWork* work = find(&ToutiaoWork::code, strip_slashes(path.substr(4)));
    if (!work || is_xigua(*work)) return not_found();
    return redirect("https://www.toutiao.com/" +
                    std::string(work->shape == Shape::weitoutiao ? "w" : "video") + "/" +
                    std::string(work->id) + "/");
  }
  // No lookup here: the rest of the path is taken as the id, e.g. "/a7500000000000000001/"
  // redirects to …/video/7500000000000000001/, and video_page then judges it.
  if (host == "m.toutiaoimg.cn" && path.rfind("/a", 0) == 0)
    return redirect("https://www.toutiao.com/video/" + strip_slashes(path.substr(2)) + "/");
  if ((host == "ixigua.com" || host == "www.ixigua.com") && path.rfind("/is/", 0) == 0) {
    const ToutiaoWork* work = find(&ToutiaoWork::code, strip_slashes(path.substr(4)));
    if (!work || !is_xigua(*work)) return not_found();
    return redirect("https://www.ixigua.com/video/" + std::string(work->id) + "/");
  }
  if (host == "www.toutiao.com") {
    // /video/ is checked first; its path[1] is 'v', so it can never match the old-form test that
    // follows.
    if (path.rfind("/video/", 0) == 0) return video_page(request, state, strip_slashes(path.substr(7)));
    // The old article and item forms, /a<id>/ and /i<id>/.
    if (path.size() > 2 && (path[1] == 'a' || path[1] == 'i') &&
        std::isdigit(static_cast<unsigned char>(path[2])))
      return video_page(request, state, strip_slashes(path.substr(2)));
    if (path.rfind("/w/", 0) == 0) return weitoutiao_page(state, strip_slashes(path.substr(3)));
    return std::nullopt;
  }
  // The v.ixigua.com code is the whole path between slashes, e.g. "/iJx0003/" gives "iJx0003", the
  // xigua-video row.
  if (host == "v.ixigua.com") {
    const ToutiaoWork* work = find(&ToutiaoWork::code, strip_slashes(path));
    if (!work || !is_xigua(*work)) return not_found();
    return redirect("https://www.ixigua.com/video/" + std::string(work->id) + "/");
  }
  // One leading "video/" and then one leading i or a are dropped, so
  // "/video/7500000000000000003/", "/i7500000000000000003" and "/a7500000000000000003" all reach
  // ssr_page with the same id.
  if (host == "www.ixigua.com") {
    std::string id = strip_slashes(path);
    if (id.rfind("video/", 0) == 0) id = id.substr(6);
    if (!id.empty() && (id[0] == 'i' || id[0] == 'a')) id = id.substr(1);
    return ssr_page(request, state, id);
  }
  if (host == "m.ixigua.com" && path.rfind("/video/", 0) == 0)
    return ssr_page(request, state, strip_slashes(path.substr(7)));
  // substr(20) drops exactly "/douyin/share/video/", which is 20 characters long.
  if (host == "m.ixigua.com" && path.rfind("/douyin/share/video/", 0) == 0)
    return douyin_hosted_page(state, strip_slashes(path.substr(20)));
  // Both media hosts serve video; the p3-sign host carries both posters and 微头条 pictures as
  // images.
  if (host == "v3-default.ixigua.com" || host == "v9-xg-web.example")
    return media_reply(state, "video", path);
  if (host == "p3-sign.toutiaoimg.com") return media_reply(state, "image", path);
  return std::nullopt;
}

std::vector<Work> works() {
  std::vector<Work> out;
  for (const auto& entry : kWorks) {
    std::string id(entry.id);
    Work work{.id = std::string(entry.work_id), .site = "toutiao"};
    // Xigua works get eight Xigua link forms; the rest get three Toutiao forms, with the old forms
    // added below only for the plain video shape.
    if (is_xigua(entry)) {
      std::string short_link = "https://v.ixigua.com/" + std::string(entry.code) + "/";
      work.inputs = {
          {"short_link", short_link},
          {"full_address", "https://www.ixigua.com/" + id},
          {"share_text", "西瓜视频分享：" + std::string(entry.title) + " " + short_link + " 快来看看吧"},
          {"is_short_link", "https://ixigua.com/is/" + std::string(entry.code) + "/"},
          {"item_address", "https://www.ixigua.com/i" + id},
          {"article_address", "https://www.ixigua.com/a" + id + "#mid=1634567890123457"},
          {"article_address_bare", "https://www.ixigua.com/a" + id},
          {"mobile_video", "https://m.ixigua.com/video/" + id}};
    } else {
      std::string short_link = "https://m.toutiao.com/is/" + std::string(entry.code) + "/";
      work.inputs = {{"short_link", short_link},
                     {"full_address", "https://www.toutiao.com/" +
                                          std::string(entry.shape == Shape::weitoutiao ? "w" : "video") +
                                          "/" + id + "/"},
                     {"share_text", "【" + std::string(entry.title.empty() ? "今日头条" : entry.title) +
                                        "】 " + short_link + " 点击链接打开今日头条查看"}};
      // Only the video shape gets the old /a, /i and toutiaoimg forms, since they all lead to
      // video_page, where a 微头条 id gets 404.
      if (entry.shape == Shape::video) {
        work.inputs.push_back({"old_article", "https://www.toutiao.com/a" + id + "/"});
        work.inputs.push_back({"old_item", "https://www.toutiao.com/i" + id + "/"});
        work.inputs.push_back({"toutiaoimg_article", "https://m.toutiaoimg.cn/a" + id + "/"});
      }
    }
    // t1 and t5 are built for every row and then used, changed or ignored per shape.
    Expect t1{.route = "T1",
              .title = std::string(entry.title),
              .cover = poster(entry),
              .videos = {main_url(entry, "1080p")},
              .also_accepted = {main_url(entry, "720p")},
              .author = std::string(entry.author),
              .note = "the share texts are invented: no sample is known"};
    Expect t5{.route = "T5",
              .title = std::string(entry.title),
              .cover = poster(entry),
              .videos = {ssr_video(entry, "1080p")},
              .also_accepted = {ssr_video(entry, "720p"), ssr_video(entry, "dash-1080p")},
              .author = std::string(entry.author),
              .note = "main_url decoded from base64; the DASH pair is a separate video and audio"};
    switch (entry.shape) {
      case Shape::video:
        work.kind = "video";
        work.description = "a Toutiao video: guest ttwid, RENDER_DATA (percent-encoded), two definitions";
        work.expect = t1;
        break;
      case Shape::weitoutiao:
        work.kind = "images";
        work.description = "a 微头条 post: RENDER_DATA data.articleInfo.thread.threadBase.largeImageList";
        work.expect = {.route = "T2",
                       .title = std::string(entry.title),
                       .cover = image(entry, 0),
                       .images = {image(entry, 0), image(entry, 1)},
                       .author = std::string(entry.author),
                       .note = "cover: the first picture (threadBase has no cover of its own)"};
        break;
      case Shape::xigua:
        work.kind = "video";
        work.description = "a Xigua id that T1 (www.toutiao.com/video/<id>/) also serves";
        work.expect = t1;
        // Same expected data as T1, with the route named T3 because a Xigua input reaches the page
        // through the v.ixigua.com short link.
        work.expect.route = "T3";
        break;
      case Shape::on_douyin:
        work.kind = "fallback";
        work.description = "T1 broken by design (no initialVideo): the Douyin-hosted page (T4) answers";
        // video_page already answers this shape without initialVideo, so listing T1 as broken
        // records that rather than causing it.
        work.broken_routes = {"T1"};
        work.inputs.push_back({"douyin_hosted", "https://m.ixigua.com/douyin/share/video/" + id});
        // This short link points at v.douyin.com, which is not among this site's hosts.
        work.inputs.push_back(
            {"douyin_short_link", "https://v.douyin.com/" + std::string(kDouyinToXiguaCode) + "/"});
        // The expected cover and addresses come from the douyin helpers applied to kDouyinUri, the
        // same URI douyin_hosted_page serves.
        work.expect = {.route = "T4",
                       .title = std::string(entry.title),
                       .cover = douyin_cover(kDouyinUri, false),
                       .videos = {douyin_play_target(kDouyinUri)},
                       .also_accepted = {douyin_play_url(kDouyinUri, false)},
                       .author = std::string(entry.author),
                       .media_headers = {{"Referer", "https://www.douyin.com/"}},
                       .note = "a Douyin item: Douyin's playwm→play rule and CDN Referer apply"};
        break;
      case Shape::ssr_only:
        work.kind = "fallback";
        work.description =
            "T1 shows the anti-bot page, T4 has no item: only T5 (user cookie with __ac_signature)";
        // Without a user cookie the expected result is RISK_CONTROL from T1; with_user_cookie
        // holds the T5 success expected once a cookie with __ac_signature is given.
        work.expect = {
            .error = "RISK_CONTROL", .route = "T1", .note = "T5 is not taken without a user cookie"};
        work.with_user_cookie = t5;
        break;
      case Shape::deleted:
        work.kind = "deleted";
        work.description = "T1 answers 404";
        work.expect = {.error = "WORK_UNAVAILABLE", .route = "T1"};
        break;
      case Shape::risk:
        work.kind = "risk_control";
        work.description = "T1 is always the byted_acrawler page, even with a ttwid";
        work.expect = {.error = "RISK_CONTROL", .route = "T1"};
        break;
      case Shape::changed:
        work.kind = "changed";
        work.description = "RENDER_DATA without initialVideo";
        work.expect = {.error = "UPSTREAM_CHANGED", .route = "T1"};
        break;
    }
    out.push_back(std::move(work));
  }
  return out;
}

}  // namespace

// The routes are descriptions for the record; only T5 needs a user cookie, and handle serves the
// page and media hosts listed in hosts.
Site make_toutiao() {
  return {
      .name = "toutiao",
      .display_name = "今日头条/西瓜视频",
      .hosts = {"m.toutiao.com", "www.toutiao.com", "v.ixigua.com", "www.ixigua.com", "m.ixigua.com",
                "ixigua.com", "m.toutiaoimg.cn", "v3-default.ixigua.com", "v9-xg-web.example",
                "p3-sign.toutiaoimg.com"},
      .routes =
          {{.id = "T1",
            .request = "POST https://ttwid.bytedance.com/ttwid/union/register/ (aid 24), then GET "
                       "https://www.toutiao.com/video/<id>/ with the ttwid; RENDER_DATA → data.initialVideo",
            .when_broken = "RENDER_DATA without initialVideo (without a ttwid: the byted_acrawler page)"},
           {.id = "T2",
            .request =
                "GET https://www.toutiao.com/w/<id>/; RENDER_DATA → data.articleInfo.thread.threadBase",
            .when_broken = "RENDER_DATA without articleInfo"},
           {.id = "T3", .request = "v.ixigua.com short link → id → T1", .when_broken = "as T1"},
           {.id = "T4",
            .request = "GET https://m.ixigua.com/douyin/share/video/<id>?aweme_type=107&…; _ROUTER_DATA, "
                       "Douyin-shaped",
            .when_broken = "loaderData[\"video_(id)/page\"] without videoInfoRes"},
           {.id = "T5",
            .request = "GET https://www.ixigua.com/<id> with a user's __ac_nonce/__ac_signature/ttwid; "
                       "window._SSR_HYDRATED_DATA (bare undefined inside)",
            .when_broken = "the page without SSR_HYDRATED_DATA (also without __ac_signature)",
            .needs_user_cookie = true}},
      .works = works(),
      .handle = handle,
  };
}

}  // namespace sitesim
