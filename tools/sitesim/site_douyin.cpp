// Douyin: short links on v.douyin.com and jx.douyin.com, the slidesinfo API (D1), the share page
// with _ROUTER_DATA (D2), the guest-ttwid detail API (D3), the play endpoint's 302 to the CDN, and
// a CDN that refuses a request without the www.douyin.com Referer.

#include <algorithm>
#include <array>

#include "tools/sitesim/site.h"

namespace sitesim {
namespace {

constexpr std::string_view kVodHost = "v3-web.douyinvod.com";
constexpr std::string_view kCdnReferer = "https://www.douyin.com/";

enum class Shape {
  video,     // served by every route
  note,      // an image post: D1 answers only with request_source=200
  deleted,   // D1 empty, D2 filter_list, D3 aweme_detail null
  risk,      // D1 and D3 answer 200 with an empty body; D2 has lost videoInfoRes
  changed,   // the item lacks video.play_addr (and bit_rate) on every route
  flaky_d2,  // D2 lacks videoInfoRes on every odd request
};

struct DouyinWork {
  std::string_view work_id;
  std::string_view aweme_id;
  std::string_view code;  // v.douyin.com/<code>/
  Shape shape;
  std::string_view desc;
  std::string_view uri;
  std::string_view author;
};

constexpr std::array<DouyinWork, 8> kWorks = {{
    {"douyin-video", "7350810998023949599", "iAtsqge2Y1U", Shape::video, "夏天的第一杯奶茶 #日常 #vlog",
     "v0200fg10000cnp5b4rc77u4c6ii7ka0", "小鹿不吃草"},
    {"douyin-note", "7412345678901234567", "7PK95qKezLc", Shape::note, "秋天的公园 #图文 #随手拍",
     "https://sf6-cdn-tos.douyinstatic.com/obj/ies-music/7412345678901234000.mp3", "拍照的阿远"},
    {"douyin-deleted", "7300000000000000001", "_2ljF4AmKL8", Shape::deleted, "", "", ""},
    {"douyin-risk", "7300000000000000002", "mdnl1aVTNUg", Shape::risk, "被风控的视频",
     "v0200fg10000risk0000000000000000", "风控"},
    {"douyin-changed", "7300000000000000003", "Xq3ChgdEm9k", Shape::changed, "少了播放地址的视频",
     "v0200fg10000chg00000000000000000", "改版"},
    {"douyin-fallback-d2", "7300000000000000004", "Fb2nD2xYz0a", Shape::video, "分享页里的视频 #备用路线",
     "v0200fg10000fbd2a000000000000000", "备用二号"},
    {"douyin-fallback-d3", "7300000000000000005", "Fb3nD3xYz0b", Shape::video, "详情接口里的视频 #备用路线",
     "v0200fg10000fbd3b000000000000000", "备用三号"},
    {"douyin-d2-retry", "7300000000000000006", "Rt2nD2xYz0c", Shape::flaky_d2, "分享页时有时无的视频",
     "v0200fg10000rtd2c000000000000000", "重试"},
}};

const DouyinWork* find_by_id(std::string_view id) {
  for (const auto& work : kWorks) {
    if (work.aweme_id == id) return &work;
  }
  return nullptr;
}

const DouyinWork* find_by_code(std::string_view code) {
  for (const auto& work : kWorks) {
    if (work.code == code) return &work;
  }
  return nullptr;
}

std::string note_image(std::string_view id, int index, bool webp) {
  return "https://p3-sign.douyinpic.com/tos-cn-i-0813/" + std::string(id) + "_" + std::to_string(index) +
         "~tplv-dy-aweme-images:q75." + (webp ? "webp" : "jpeg") + "?x-expires=1790000000&x-signature=sim";
}

std::string avatar(std::string_view author_seed) {
  return "https://p3.douyinpic.com/aweme/100x100/avatar-" + std::to_string(author_seed.size()) + ".jpeg";
}

nlohmann::json note_item(const DouyinWork& work) {
  nlohmann::json images = nlohmann::json::array();
  for (int i = 0; i < 3; ++i) {
    nlohmann::json image = {
        {"url_list", {note_image(work.aweme_id, i, false), note_image(work.aweme_id, i, true)}},
        {"width", 1080},
        {"height", 1440}};
    // The second picture is a live photo.
    if (i == 1)
      image["video"] = {
          {"play_addr",
           {{"url_list",
             {"https://" + std::string(kVodHost) + "/live/" + std::string(work.aweme_id) + "_1.mp4"}}}}};
    images.push_back(image);
  }
  return {
      {"aweme_id", work.aweme_id},
      {"aweme_type", 68},
      {"desc", work.desc},
      {"create_time", 1725000000},
      {"author",
       {{"nickname", work.author},
        {"sec_uid", "MS4wLjABAAAAnote"},
        {"unique_id", "note"},
        {"avatar_thumb", {{"url_list", {avatar(work.author)}}}}}},
      {"video",
       {{"play_addr", {{"uri", work.uri}, {"url_list", {work.uri}}}},
        {"cover", {{"url_list", {note_image(work.aweme_id, 0, true), note_image(work.aweme_id, 0, false)}}}},
        {"duration", 0}}},
      {"images", images},
      {"statistics", {{"digg_count", 0}, {"comment_count", 0}, {"share_count", 0}, {"collect_count", 0}}},
      {"share_url", "https://www.iesdouyin.com/share/note/" + std::string(work.aweme_id) + "/"},
      {"region", "CN"}};
}

nlohmann::json item_of(const DouyinWork& work) {
  if (work.shape == Shape::note) return note_item(work);
  auto item = douyin_item(
      {std::string(work.aweme_id), std::string(work.desc), std::string(work.uri), std::string(work.author)});
  if (work.shape == Shape::changed) item["video"].erase("play_addr");
  return item;
}

// D3 carries direct CDN addresses and the bit_rate ladder.
nlohmann::json detail_item(const DouyinWork& work) {
  auto item = item_of(work);
  if (work.shape == Shape::note || work.shape == Shape::changed) return item;
  std::string best = douyin_play_target(work.uri);
  std::string lower =
      "https://" + std::string(kVodHost) + "/720p/" + std::string(work.uri) + "/?mime_type=video_mp4";
  item["video"]["play_addr"]["url_list"] = {best};
  item["video"]["origin_cover"] = {{"url_list", {douyin_cover(work.uri, false)}}};
  item["video"]["bit_rate"] = {
      {{"FPS", 30},
       {"bit_rate", 1762072},
       {"gear_name", "normal_1080_0"},
       {"play_addr",
        {{"uri", work.uri},
         {"height", 1920},
         {"width", 1080},
         {"data_size", 4096},
         {"url_list", {lower, best}}}}},
      {{"FPS", 30},
       {"bit_rate", 902011},
       {"gear_name", "normal_720_0"},
       {"play_addr",
        {{"uri", work.uri}, {"height", 1280}, {"width", 720}, {"data_size", 2048}, {"url_list", {lower}}}}},
  };
  return item;
}

std::string type_of(const DouyinWork& work) {
  return work.shape == Shape::note ? "note" : "video";
}

std::string share_page_url(const DouyinWork& work) {
  return "https://www.iesdouyin.com/share/" + type_of(work) + "/" + std::string(work.aweme_id) +
         "/?region=CN&mid=7350810981234567890&u_code=0&did=MS4wLjABAAAA&iid=MS4wLjABAAAA&with_sec_did=1";
}

// The id inside aweme_ids=[<id>].
std::string bracketed_id(std::string text) {
  text.erase(
      std::remove_if(text.begin(), text.end(), [](char c) { return c == '[' || c == ']' || c == ' '; }),
      text.end());
  return text;
}

Reply slidesinfo(const Request& request, State& state) {
  if (request.params.count("a_bogus")) return empty_ok();  // a random signature now gets nothing
  const DouyinWork* work = find_by_id(bracketed_id(request.param("aweme_ids")));
  nlohmann::json empty = {{"aweme_details", nlohmann::json::array()}, {"status_code", 0}};
  if (!work) return json_reply(empty);
  if (work->shape == Shape::risk) return empty_ok();
  if (state.broken(work->work_id, "D1") || work->shape == Shape::deleted) return json_reply(empty);
  if (work->shape == Shape::note && request.param("request_source") != "200") return json_reply(empty);
  return json_reply({{"aweme_details", {item_of(*work)}}, {"status_code", 0}});
}

std::string share_page(std::string_view id, std::string_view type, const nlohmann::json& page_data) {
  nlohmann::json router = {{"loaderData", {{std::string(type) + "_(id)/page", page_data}}}};
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>抖音</title>"
         "<link rel=\"canonical\" href=\"https://www.iesdouyin.com/share/" +
         std::string(type) + "/" + std::string(id) +
         "/\"></head><body><div id=\"root\"></div>"
         "<script>window._ROUTER_DATA = " +
         dump(router) + "</script></body></html>";
}

// The 2026-08 page: loaderData kept, videoInfoRes gone, the app's error text shown.
std::string withdrawn_page(std::string_view id, std::string_view type) {
  return share_page(id, type, {{"commonContext", {{"msg", "抱歉出错了，请尝试在抖音内观看"}}}});
}

Reply share(const Request& request, State& state, std::string_view id) {
  const DouyinWork* work = find_by_id(id);
  if (!work) return not_found();
  std::string type = type_of(*work);
  bool withdrawn =
      state.broken(work->work_id, "D2") || work->shape == Shape::risk ||
      (work->shape == Shape::flaky_d2 && state.count(std::string(work->work_id) + "/D2") % 2 == 1);
  if (withdrawn) return html(withdrawn_page(id, type));
  nlohmann::json info;
  if (work->shape == Shape::deleted) {
    info = {{"item_list", nlohmann::json::array()},
            {"filter_list",
             {{{"aweme_id", work->aweme_id},
               {"filter_reason", "status_deleted"},
               {"detail_msg", "作品已删除"}}}}};
  } else {
    info = {{"item_list", {item_of(*work)}}, {"filter_list", nlohmann::json::array()}};
  }
  (void)request;
  return html(share_page(id, type, {{"videoInfoRes", info}}));
}

Reply detail(const Request& request, State& state) {
  // A signed guest call was answered 403 in 2026-09; an unsigned one with a guest ttwid works.
  if (request.params.count("a_bogus") || request.params.count("X-Bogus")) return text(403, "");
  if (request.cookie("ttwid").empty()) return empty_ok();
  const DouyinWork* work = find_by_id(request.param("aweme_id"));
  nlohmann::json none = {{"aweme_detail", nullptr}, {"status_code", 0}, {"log_pb", nlohmann::json::object()}};
  if (!work || work->shape == Shape::deleted) return json_reply(none);
  if (work->shape == Shape::risk || state.broken(work->work_id, "D3")) return empty_ok();
  return json_reply(
      {{"aweme_detail", detail_item(*work)}, {"status_code", 0}, {"log_pb", nlohmann::json::object()}});
}

// A guest ttwid for www.douyin.com (aid 1768) or www.toutiao.com (aid 24); body unused by clients.
Reply ttwid_register(const Request& request) {
  if (request.method != "POST") return text(405, "");
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.contains("aid")) return text(400, R"({"status_code":1})");
  std::string service = body.value("service", "");
  std::string domain = service == "www.toutiao.com" ? ".toutiao.com" : ".douyin.com";
  Reply reply = json_reply({{"status_code", 0}, {"message", "success"}});
  reply.headers.push_back({"Set-Cookie", "ttwid=1%7CsimGuest" + std::to_string(body.value("aid", 0)) +
                                             "%7C1760000000%7Cabcdef; Domain=" + domain +
                                             "; Path=/; Max-Age=31536000; HttpOnly; Secure"});
  return reply;
}

bool valid_uri(std::string_view uri) {
  return !uri.empty() && std::all_of(uri.begin(), uri.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

std::optional<Reply> handle(const Request& request, State& state) {
  const std::string& host = request.host;
  const std::string& path = request.path;
  if (host == "v.douyin.com" || host == "jx.douyin.com") {
    std::string code = path.substr(1);
    if (!code.empty() && code.back() == '/') code.pop_back();
    if (code == kDouyinToXiguaCode)
      return redirect("https://www.ixigua.com/video/" + std::string(kXiguaOnDouyinId) + "/");
    const DouyinWork* work = find_by_code(code);
    if (!work) return std::nullopt;
    return redirect(share_page_url(*work));
  }
  if (host == "www.iesdouyin.com" || host == "m.douyin.com") {
    if (host == "www.iesdouyin.com" && path == "/web/api/v2/aweme/slidesinfo/")
      return slidesinfo(request, state);
    for (std::string_view type : {"/share/video/", "/share/note/", "/share/slides/"}) {
      if (path.rfind(type, 0) == 0) {
        std::string id = path.substr(type.size());
        if (!id.empty() && id.back() == '/') id.pop_back();
        return share(request, state, id);
      }
    }
    return std::nullopt;
  }
  if (host == "www.douyin.com") {
    if (path == "/aweme/v1/web/aweme/detail/") return detail(request, state);
    // The web app's pages carry no data a client can read without running it.
    return html(
        "<!DOCTYPE html><html><head><title>抖音</title></head><body><div id=\"root\"></div></body></html>");
  }
  if (host == "jingxuan.douyin.com")
    return html("<!DOCTYPE html><html><head><title>抖音精选</title></head><body></body></html>");
  if (host == "ttwid.bytedance.com" && path == "/ttwid/union/register/") return ttwid_register(request);
  if (host == "aweme.snssdk.com") {
    std::string uri = request.param("video_id");
    if (!valid_uri(uri)) return std::nullopt;
    if (path == "/aweme/v1/play/") return redirect(douyin_play_target(uri));
    if (path == "/aweme/v1/playwm/")
      return redirect("https://" + std::string(kVodHost) + "/watermark/" + uri +
                      "/?mime_type=video_mp4&wm=1");
    return std::nullopt;
  }
  if (host == kVodHost) {
    if (request.header("Referer").rfind(kCdnReferer, 0) != 0) return text(403, "Forbidden");
    return media_reply(state, "video", path);
  }
  if (host == "p26-sign.douyinpic.com" || host == "p3.douyinpic.com" || host == "p3-sign.douyinpic.com")
    return media_reply(state, "image", path);
  if (host == "sf6-cdn-tos.douyinstatic.com") return media_reply(state, "audio", path);
  return std::nullopt;
}

Expect video_expect(const DouyinWork& work, std::string route) {
  return {.route = std::move(route),
          .title = std::string(work.desc),
          .cover = douyin_cover(work.uri, false),
          .videos = {douyin_play_target(work.uri)},
          .also_accepted = {douyin_play_url(work.uri, false),
                            "https://aweme.snssdk.com/aweme/v1/play/?video_id=" + std::string(work.uri) +
                                "&ratio=1080p&line=0"},
          .author = std::string(work.author),
          .media_headers = {{"Referer", std::string(kCdnReferer)}}};
}

Expect error_expect(std::string error, std::string route, std::string note = {}) {
  return {.error = std::move(error), .route = std::move(route), .note = std::move(note)};
}

std::vector<Input> inputs_of(const DouyinWork& work) {
  std::string id(work.aweme_id);
  std::string short_link = "https://v.douyin.com/" + std::string(work.code) + "/";
  std::string type = type_of(work);
  return {
      {"short_link", short_link},
      {"full_address", "https://www.douyin.com/" + type + "/" + id},
      {"share_text", "1.79 复制打开抖音，看看【" + std::string(work.author.empty() ? "某人" : work.author) +
                         "的作品】" + std::string(work.desc) + " " + short_link + " Kjp:/ 03/01 W@m.Qk"},
      {"share_text_question", "2.35 ygO:/ 10/27 w@F.uF 提问：这是什么？ " + short_link +
                                  " 复制此链接，打开Dou音搜索，直接观看视频！"},
      {"share_page", share_page_url(work)},
      {"mobile_share_page", "https://m.douyin.com/share/" + type + "/" + id},
      {"modal_id", "https://www.douyin.com/jingxuan?modal_id=" + id},
      {"vid_query", "https://www.douyin.com/user/self?vid=" + id},
  };
}

std::vector<Work> works() {
  std::vector<Work> out;
  for (const auto& entry : kWorks) {
    Work work{.id = std::string(entry.work_id), .site = "douyin", .inputs = inputs_of(entry)};
    switch (entry.shape) {
      case Shape::video:
        work.kind = "video";
        work.description = "a video every route serves";
        work.expect = video_expect(entry, "D1");
        break;
      case Shape::note: {
        work.kind = "images";
        work.description =
            "an image post (aweme_type 68, second picture a live photo): D1 answers only with "
            "request_source=200";
        work.expect = {.route = "D1",
                       .title = std::string(entry.desc),
                       .cover = note_image(entry.aweme_id, 0, false),
                       .music = std::string(entry.uri),
                       .author = std::string(entry.author)};
        for (int i = 0; i < 3; ++i)
          work.expect.images.push_back(note_image(entry.aweme_id, i, false));
        work.expect.note =
            "cover: the first non-.webp entry of video.cover.url_list; music: video.play_addr.uri";
        break;
      }
      case Shape::deleted:
        work.kind = "deleted";
        work.description = "D1: empty aweme_details twice; D2: filter_list entry; D3: aweme_detail null";
        work.expect = error_expect("WORK_UNAVAILABLE", "D2");
        break;
      case Shape::risk:
        work.kind = "risk_control";
        work.description = "D1 and D3: 200 with an empty body; D2: loaderData without videoInfoRes";
        work.expect = error_expect("RISK_CONTROL", "D3");
        break;
      case Shape::changed:
        work.kind = "changed";
        work.description = "every route's item lacks video.play_addr (Req)";
        work.expect = error_expect("UPSTREAM_CHANGED", "D3");
        break;
      case Shape::flaky_d2:
        work.kind = "fallback";
        work.description = "D1 broken; D2 lacks videoInfoRes on every odd request (retry within D2 succeeds)";
        work.broken_routes = {"D1"};
        work.expect = video_expect(entry, "D2");
        break;
    }
    if (entry.work_id == "douyin-video") {
      work.inputs.push_back({"short_link_jx", "https://jx.douyin.com/" + std::string(entry.code)});
      work.inputs.push_back({"jingxuan_page", "https://jingxuan.douyin.com/m/video/" +
                                                  std::string(entry.aweme_id) + "?app=yumme"});
    }
    if (entry.work_id == "douyin-fallback-d2") {
      work.kind = "fallback";
      work.description = "D1 broken by design (empty aweme_details twice): D2 answers";
      work.broken_routes = {"D1"};
      work.expect = video_expect(entry, "D2");
    }
    if (entry.work_id == "douyin-fallback-d3") {
      work.kind = "fallback";
      work.description = "D1 and D2 broken by design: D3 (guest ttwid, unsigned detail) answers";
      work.broken_routes = {"D1", "D2"};
      work.expect = video_expect(entry, "D3");
    }
    out.push_back(std::move(work));
  }
  out.push_back({.id = "douyin-kouling",
                 .site = "douyin",
                 .kind = "not_a_work",
                 .description = "a 口令 share text pasted without its URL",
                 .inputs = {{"share_text",
                             "7.87 Pjm:/ 复制打开抖音，看看【小鹿不吃草的作品】夏天的第一杯奶茶 #日常 "
                             "长按复制此条消息，打开抖音搜索，查看TA的更多作品。"}},
                 .expect = error_expect("UNSUPPORTED_LINK", "")});
  return out;
}

}  // namespace

nlohmann::json douyin_item(const DouyinVideo& video) {
  return {
      {"aweme_id", video.id},
      {"aweme_type", 0},
      {"desc", video.desc},
      {"create_time", 1720000000},
      {"author",
       {{"nickname", video.author},
        {"sec_uid", "MS4wLjABAAAA" + video.id.substr(video.id.size() - 6)},
        {"unique_id", "u" + video.id.substr(video.id.size() - 6)},
        {"avatar_thumb", {{"url_list", {avatar(video.author)}}}}}},
      {"video",
       {{"play_addr", {{"uri", video.uri}, {"url_list", {douyin_play_url(video.uri, true)}}}},
        {"cover", {{"url_list", {douyin_cover(video.uri, true), douyin_cover(video.uri, false)}}}},
        {"duration", 15000}}},
      {"images", nullptr},
      {"music", {{"title", "原声"}, {"author", video.author}}},
      {"statistics", {{"digg_count", 12}, {"comment_count", 3}, {"share_count", 1}, {"collect_count", 2}}},
      {"share_url", "https://www.iesdouyin.com/share/video/" + video.id + "/"},
      {"region", "CN"},
      {"share_info", {{"share_desc", video.desc}, {"share_desc_info", video.desc}}}};
}

std::string douyin_cover(std::string_view uri, bool webp) {
  return "https://p26-sign.douyinpic.com/tos-cn-p-0015/" + std::string(uri) +
         (webp ? "~c5_300x400.webp?x-expires=1790000000&x-signature=sim"
               : "~c5_300x400.jpeg?x-expires=1790000000");
}

std::string douyin_play_target(std::string_view uri) {
  return "https://" + std::string(kVodHost) + "/6f1a2b3c4d5e/67a0c1d2/video/tos/cn/tos-cn-ve-15/" +
         std::string(uri) +
         "/?a=1128&ch=26&cr=3&dr=0&er=0&cd=0%7C0%7C0%7C3&br=1024&bt=1024&ft=sim&mime_type=video_mp4&qs=0&rc="
         "sim";
}

std::string douyin_play_url(std::string_view uri, bool watermarked) {
  return "https://aweme.snssdk.com/aweme/v1/" + std::string(watermarked ? "playwm" : "play") +
         "/?video_id=" + std::string(uri) + "&ratio=720p&line=0";
}

Site make_douyin() {
  return {
      .name = "douyin",
      .display_name = "抖音",
      .hosts = {"v.douyin.com", "jx.douyin.com", "www.iesdouyin.com", "m.douyin.com", "www.douyin.com",
                "jingxuan.douyin.com", "ttwid.bytedance.com", "aweme.snssdk.com", std::string(kVodHost),
                "p26-sign.douyinpic.com", "p3.douyinpic.com", "p3-sign.douyinpic.com",
                "sf6-cdn-tos.douyinstatic.com"},
      .routes =
          {{.id = "D1",
            .request = "GET https://www.iesdouyin.com/web/api/v2/aweme/slidesinfo/?aweme_ids=%5B<id>%5D "
                       "(again with &request_source=200 when aweme_details is empty)",
            .when_broken = "aweme_details empty on both tries"},
           {.id = "D2",
            .request =
                "GET https://m.douyin.com/share/<type>/<id> or https://www.iesdouyin.com/share/<type>/<id>; "
                "window._ROUTER_DATA",
            .when_broken = "loaderData[\"<type>_(id)/page\"] without videoInfoRes (the 2026-08 page)"},
           {.id = "D3",
            .request =
                "POST https://ttwid.bytedance.com/ttwid/union/register/, then GET "
                "https://www.douyin.com/aweme/v1/web/aweme/detail/?aweme_id=<id>&aid=6383&... with the ttwid",
            .when_broken = "200 with an empty body (also without a ttwid cookie; 403 when signed)"},
           {.id = "D4",
            .request = "detail API with a user cookie and a_bogus (not served: the signature is not known)",
            .when_broken = "",
            .needs_user_cookie = true}},
      .works = works(),
      .handle = handle,
  };
}

}  // namespace sitesim
