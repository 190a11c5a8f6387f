// NetEase Cloud Music MVs and videos: 163cn.tv short links (followed to y.music.163.com), the MV
// detail API (N1, plain http) and the mv/video pages' og: tags (N2), a wsSecret-signed CDN.

#include <array>

#include "tools/sitesim/site.h"

namespace sitesim {
namespace {

// Shape decides what mv_detail and page answer; video differs from mv in that mv_detail rejects
// it, so only the page route can serve it.
enum class Shape { mv, video, deleted, risk, changed };

struct NeteaseWork {
  std::string_view work_id;
  std::string_view id;  // numeric MV id or 32-hex video id
  // Path segment of the 163cn.tv and 163cn.link short links; handle looks works up by it.
  std::string_view code;
  Shape shape;
  std::string_view name;
  std::string_view artist;
};

// The two mv rows differ only in work_id and data; works() uses the work_id to make one the N1
// case and the other the N2 fallback case.
constexpr std::array<NeteaseWork, 6> kWorks = {{
    {"netease-mv", "10958064", "Gp5YbW", Shape::mv, "交换余生", "林俊杰"},
    {"netease-video", "8E1D3C1F2A3B4C5D6E7F8091A2B3C4D5", "Hq6ZcX", Shape::video, "现场版：夜空中最亮的星",
     "乐迷小张"},
    {"netease-mv-page", "10958065", "Jr7AdY", Shape::mv, "晚风心里吹", "阿梨粤"},
    {"netease-deleted", "10958066", "Ks8BeZ", Shape::deleted, "", ""},
    {"netease-risk", "10958067", "Lt9CfA", Shape::risk, "", ""},
    {"netease-changed", "10958068", "Mu0DgB", Shape::changed, "改版的MV", "某歌手"},
}};

// Looks a work up by whichever string field the member pointer selects (id or code); an empty
// value never matches, so a missing query parameter gives null.
const NeteaseWork* find(std::string_view NeteaseWork::*field, std::string_view value) {
  for (const auto& work : kWorks) {
    if (!value.empty() && work.*field == value) return &work;
  }
  return nullptr;
}

// Only the video shape maps to "video"; every other shape, deleted and risk included, is linked
// and redirected as an MV.
std::string kind_of(const NeteaseWork& work) {
  return work.shape == Shape::video ? "video" : "mv";
}

// Every address carries wsSecret and wsTime because handle refuses the CDN host when wsSecret is
// absent; e.g. id 10958064 at 1080 gives …/cloudmusic/10958064/1080.mp4?wsSecret=….
std::string brs_url(const NeteaseWork& work, std::string_view resolution) {
  return "http://vodkgeyttp8.vod.126.net/cloudmusic/" + std::string(work.id) + "/" + std::string(resolution) +
         ".mp4?wsSecret=5baa51f596de3edc&wsTime=1790000000";
}
std::string cover_url(const NeteaseWork& work) {
  return "http://p1.music.126.net/sim_" + std::string(work.id) + "/109951165000000000.jpg";
}

// Order: unknown, video or deleted give code 404; risk gives -462 with null data; any other work
// gets a full data object, with brs present only when it is not changed and N1 is not marked
// broken for it.
Reply mv_detail(const Request& request, State& state) {
  const NeteaseWork* work = find(&NeteaseWork::id, request.param("id"));
  if (!work || work->shape == Shape::video || work->shape == Shape::deleted)
    return json_reply({{"code", 404}, {"msg", "资源不存在"}});
  if (work->shape == Shape::risk)
    return json_reply({{"code", -462}, {"message", "需要登录"}, {"data", nullptr}});
  // std::stoll only sees numeric ids here, since the 32-hex video id was already turned away as a
  // 404.
  nlohmann::json data = {{"id", std::stoll(std::string(work->id))},
                         {"name", work->name},
                         {"artistName", work->artist},
                         {"artists", {{{"id", 3684}, {"name", work->artist}}}},
                         {"desc", ""},
                         {"briefDesc", ""},
                         {"cover", cover_url(*work)},
                         {"duration", 364000},
                         {"publishTime", "2020-09-16"},
                         {"playCount", 1},
                         {"likeCount", 1},
                         {"commentCount", 1}};
  // Four resolutions are listed; the N1 route text says the highest key is taken, which is why
  // every expectation names the 1080 address.
  if (work->shape != Shape::changed && !state.broken(work->work_id, "N1"))
    data["brs"] = {{"240", brs_url(*work, "240")},
                   {"480", brs_url(*work, "480")},
                   {"720", brs_url(*work, "720")},
                   {"1080", brs_url(*work, "1080")}};
  return json_reply({{"code", 200}, {"data", data}});
}

// One builder serves the mv and video paths on both music.163.com and y.music.163.com, taking the
// id from the query; unknown and deleted ids get the u-errlg-404 page.
Reply page(const Request& request, State& state) {
  const NeteaseWork* work = find(&NeteaseWork::id, request.param("id"));
  std::string head = "<!DOCTYPE html><html><head><meta charset=\"utf-8\">";
  if (!work || work->shape == Shape::deleted)
    return html(
        head +
        "<title>网易云音乐</title></head><body><div class=\"u-errlg u-errlg-404\"><p>很抱歉，你要查找的"
        "网页找不到</p></div></body></html>");
  // Works with an empty name (risk) fall back to the site name, so og:title is never empty.
  std::string title(work->name.empty() ? "网易云音乐" : work->name);
  std::string out = head + "<title>" + title + " - 网易云音乐</title><meta property=\"og:title\" content=\"" +
                    title + "\" />";
  // Risk, changed and a broken N2 all drop only og:video and keep og:title, so the reader sees a
  // loaded page with no video in it.
  bool broken =
      work->shape == Shape::risk || work->shape == Shape::changed || state.broken(work->work_id, "N2");
  if (!broken)
    out += "<meta property=\"og:video\" content=\"" + percent_encode(brs_url(*work, "1080")) + "\" />";
  return html(out + "</head><body><div id=\"g_mv\"></div></body></html>");
}

std::optional<Reply> handle(const Request& request, State& state) {
  const std::string& path = request.path;
  if (request.host == "163cn.tv" || request.host == "163cn.link") {
    const NeteaseWork* work = find(&NeteaseWork::code, path.substr(1));
    if (!work) return not_found();
    return redirect("https://y.music.163.com/m/" + kind_of(*work) + "?id=" + std::string(work->id) +
                    "&userid=1234567&app_version=9.1.0");
  }
  if (request.host == "music.163.com") {
    // The detail path is accepted with and without a trailing slash; other music.163.com paths
    // fall through as nullopt.
    if (path == "/api/mv/detail" || path == "/api/mv/detail/") return mv_detail(request, state);
    if (path == "/mv" || path == "/video") return page(request, state);
    return std::nullopt;
  }
  // y.music.163.com serves only the two mobile page paths the short links redirect to; anything
  // else falls through.
  if (request.host == "y.music.163.com" && (path == "/m/mv" || path == "/m/video"))
    return page(request, state);
  if (request.host == "vodkgeyttp8.vod.126.net") {
    // Signed addresses: the signature must come along.
    if (request.param("wsSecret").empty()) return text(403, "Forbidden");
    return media_reply(state, "video", path);
  }
  if (request.host == "p1.music.126.net") return media_reply(state, "image", path);
  return std::nullopt;
}

// Each row yields six link forms of the same work; n1 and n2 are built for every row and then
// chosen per shape.
std::vector<Work> works() {
  std::vector<Work> out;
  for (const auto& entry : kWorks) {
    std::string id(entry.id), kind = kind_of(entry);
    std::string short_link = "https://163cn.tv/" + std::string(entry.code);
    Work work{.id = std::string(entry.work_id),
              .site = "yunyinyue",
              .inputs = {{"short_link", short_link},
                         {"short_link_163cn_link", "https://163cn.link/" + std::string(entry.code)},
                         {"full_address", "https://music.163.com/#/" + kind + "?id=" + id},
                         {"share_text", "分享" + std::string(entry.artist.empty() ? "某人" : entry.artist) +
                                            "的" + (kind == "mv" ? "MV" : "视频") + "《" +
                                            std::string(entry.name.empty() ? "作品" : entry.name) +
                                            "》: " + short_link + " (来自@网易云音乐)"},
                         {"plain_address", "https://music.163.com/" + kind + "?id=" + id},
                         {"mobile_address", "https://y.music.163.com/m/" + kind + "?id=" + id +
                                                "&userid=1234567&app_version=9.1.0"}}};
    Expect n1{.route = "N1",
              .title = std::string(entry.name),
              .cover = cover_url(entry),
              .videos = {brs_url(entry, "1080")},
              .author = std::string(entry.artist)};
    // N2 reads only og:title and og:video, so this expectation carries a title and a video but no
    // cover or author.
    Expect n2{.route = "N2",
              .title = std::string(entry.name),
              .videos = {brs_url(entry, "1080")},
              .note = "N2 reads only og:title and og:video: no cover, no author"};
    switch (entry.shape) {
      case Shape::mv:
        // The two mv rows are told apart by work_id alone: netease-mv expects N1, while the other
        // marks N1 broken so that mv_detail drops brs and N2 must answer.
        work.kind = entry.work_id == "netease-mv" ? "video" : "fallback";
        work.description = entry.work_id == "netease-mv"
                               ? "an MV: brs up to 1080"
                               : "an MV whose N1 reply lacks brs (broken by design): N2 answers";
        work.expect = entry.work_id == "netease-mv" ? n1 : n2;
        if (entry.work_id != "netease-mv") work.broken_routes = {"N1"};
        break;
      case Shape::video:
        work.kind = "video";
        work.description = "a 32-hex video: N1 does not know it, the page's og:video does";
        work.expect = n2;
        break;
      case Shape::deleted:
        work.kind = "deleted";
        work.description = "N1: code 404; N2: the page holds u-errlg-404";
        work.expect = {.error = "WORK_UNAVAILABLE", .route = "N1"};
        break;
      case Shape::risk:
        work.kind = "risk_control";
        work.description = "N1: code -462 (login wall); N2: no og:video";
        work.expect = {.error = "RISK_CONTROL", .route = "N1"};
        break;
      case Shape::changed:
        work.kind = "changed";
        work.description = "N1: data without brs; N2: no og:video";
        // Changed is expected to be reported from N2, whereas deleted and risk are expected from
        // N1, where those replies first differ from a normal work.
        work.expect = {.error = "UPSTREAM_CHANGED", .route = "N2"};
        break;
    }
    out.push_back(std::move(work));
  }
  // An extra entry outside the table: a song link that no route serves, expected to be refused as
  // UNSUPPORTED_LINK.
  out.push_back({.id = "netease-song",
                 .site = "yunyinyue",
                 .kind = "not_a_work",
                 .description = "a song link: out of scope",
                 .inputs = {{"full_address", "https://music.163.com/#/song?id=1901371647"},
                            {"share_text",
                             "分享林俊杰的单曲《交换余生》: https://music.163.com/song?id=1901371647 "
                             "(来自@网易云音乐)"}},
                 .expect = {.error = "UNSUPPORTED_LINK"}});
  return out;
}

}  // namespace

// N4 is declared only as a route description; handle serves no weapi path for it.
Site make_netease() {
  return {
      .name = "yunyinyue",
      .display_name = "网易云音乐",
      .hosts = {"163cn.tv", "163cn.link", "music.163.com", "y.music.163.com", "vodkgeyttp8.vod.126.net",
                "p1.music.126.net"},
      .routes = {{.id = "N1",
                  .request = "GET http://music.163.com/api/mv/detail?id=<mvid>&type=mp4 (Referer "
                             "http://music.163.com/api/); highest brs key",
                  .when_broken = "data without brs"},
                 {.id = "N2",
                  .request = "GET https://music.163.com/mv?id=<id> or …/video?id=<id>; og:title, og:video "
                             "(percent-encoded)",
                  .when_broken = "the page without og:video"},
                 {.id = "N4",
                  .request = "weapi POSTs (not served: the encryption is not known)",
                  .needs_user_cookie = false}},
      .works = works(),
      .handle = handle,
  };
}

}  // namespace sitesim
