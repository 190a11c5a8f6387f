// Momo: the share page and the profiles POST (O1), the only route.

#include <array>

#include "tools/sitesim/site.h"

namespace sitesim {
namespace {

// Shape picks both how profiles answers for a work and which outcome works() expects from it; only
// the video shape yields a full item that carries a video address.
enum class Shape { video, deleted, empty_list, changed, risk };

// One fixed work: work_id names it in the works list and in state.broken lookups, while feed_id is
// what the POST's feedids field must equal.
struct MomoWork {
  std::string_view work_id;
  std::string_view feed_id;
  Shape shape;
  std::string_view content;
  std::string_view author;
};

// The site's whole catalogue: find, the URL builders and works() all read this table, so a new row
// adds both a served reply and an expected outcome.
constexpr std::array<MomoWork, 5> kWorks = {{
    {"momo-video", "ax10274960933", Shape::video, "今天的晚霞好美", "晚霞收集者"},
    {"momo-deleted", "at8984164801", Shape::deleted, "", ""},
    {"momo-empty", "at8984164802", Shape::empty_list, "", ""},
    {"momo-changed", "at8984164803", Shape::changed, "少了视频地址", "改版"},
    {"momo-risk", "at8984164804", Shape::risk, "", ""},
}};

// Matches on feed_id only; an unknown id gives null, which profiles answers exactly like a deleted
// work.
const MomoWork* find(std::string_view id) {
  for (const auto& work : kWorks) {
    if (work.feed_id == id) return &work;
  }
  return nullptr;
}

// Both addresses come from feed_id alone, e.g. ax10274960933 gives …/feedvideo/ax10274960933.mp4;
// works() rebuilds the same strings for its expectations, and handle serves these hosts through
// media_reply.
std::string video_url(const MomoWork& work) {
  return "https://video.momocdn.example/feedvideo/" + std::string(work.feed_id) + ".mp4";
}
std::string cover_url(const MomoWork& work) {
  return "https://img.momocdn.example/feedimage/" + std::string(work.feed_id) + "_L.jpg";
}

// Checks run in order: method, then unknown or deleted (ec 404), then risk (HTTP 403), then empty
// list or broken route; only a work that passes all of them gets the full item.
Reply profiles(const Request& request, State& state) {
  if (request.method != "POST") return text(405, "");
  const MomoWork* work = find(request.param("feedids"));
  if (!work || work->shape == Shape::deleted) return json_reply({{"ec", 404}, {"em", "动态不存在"}});
  if (work->shape == Shape::risk) return text(403, "Forbidden");
  // A route marked broken for this work gets the same empty list as the empty_list shape, which is
  // the when_broken text make_momo declares for O1.
  if (work->shape == Shape::empty_list || state.broken(work->work_id, "O1"))
    return json_reply({{"ec", 200}, {"data", {{"list", nlohmann::json::array()}}}});
  nlohmann::json video = {{"cover", {{"l", cover_url(*work)}}},
                          {"city", "北京"},
                          {"like_cnt", 0},
                          {"decorator_texts", work->content}};
  // The changed shape keeps every other field and drops only video_url, so a reader must notice
  // the missing address in an otherwise normal reply.
  if (work->shape != Shape::changed) video["video_url"] = video_url(*work);
  nlohmann::json item = {
      {"content", work->content},
      {"video", video},
      {"user",
       {{"name", work->author},
        {"img", "https://img.momocdn.example/avatar/" + std::string(work->feed_id) + ".jpg"},
        {"momoid", "123456789"},
        {"sex", "F"},
        {"age", 20}}}};
  return json_reply({{"ec", 200}, {"data", {{"list", {item}}}}});
}

// Unknown hosts and unknown paths on m.immomo.com give nullopt rather than a 404 reply.
std::optional<Reply> handle(const Request& request, State& state) {
  const std::string& path = request.path;
  if (request.host == "m.immomo.com") {
    if (path == "/inc/microvideo/share/profiles") return profiles(request, state);
    // Both share page forms return the same shell with an empty app div, so the work's data can
    // only come from the profiles POST.
    if (path.rfind("/s/moment/new-share-v2/", 0) == 0 || path == "/s/moment/share.html")
      return html(
          "<!DOCTYPE html><html><head><title>陌陌</title></head><body><div id=\"app\"></div></body></html>");
    return std::nullopt;
  }
  if (request.host == "video.momocdn.example") return media_reply(state, "video", path);
  if (request.host == "img.momocdn.example") return media_reply(state, "image", path);
  return std::nullopt;
}

// Each work gets three inputs that all embed the feed id; the share text wraps the full address in
// prose, so the link must be found inside it.
std::vector<Work> works() {
  std::vector<Work> out;
  for (const auto& entry : kWorks) {
    std::string id(entry.feed_id);
    std::string address = "https://m.immomo.com/s/moment/new-share-v2/" + id +
                          ".html?time=1760000000&name=" + percent_encode(entry.author) +
                          "&avatar=sim&isdaren=1&isuploader=0&from=qqfriend";
    Work work{.id = std::string(entry.work_id),
              .site = "momo",
              .inputs = {{"full_address", address},
                         {"momentids", "https://m.immomo.com/s/moment/share.html?momentids=" + id},
                         {"share_text", "来陌陌看看这条动态 " + address + " 快来围观吧"}}};
    switch (entry.shape) {
      case Shape::video:
        work.kind = "video";
        work.description = "a video in data.list[0]";
        work.expect = {.route = "O1",
                       .title = std::string(entry.content),
                       .cover = cover_url(entry),
                       .videos = {video_url(entry)},
                       .author = std::string(entry.author),
                       .note = "the share text is invented: no sample is known"};
        break;
      case Shape::deleted:
        work.kind = "deleted";
        work.description = "ec 404";
        // deleted (ec 404) and empty_list (ec 200, empty list) are two different server answers
        // mapped to the one outcome WORK_UNAVAILABLE.
        work.expect = {.error = "WORK_UNAVAILABLE", .route = "O1"};
        break;
      case Shape::empty_list:
        work.kind = "deleted";
        work.description = "ec 200 with an empty data.list";
        work.expect = {.error = "WORK_UNAVAILABLE", .route = "O1"};
        break;
      case Shape::changed:
        work.kind = "changed";
        work.description = "data.list[0].video without video_url";
        work.expect = {.error = "UPSTREAM_CHANGED", .route = "O1"};
        break;
      case Shape::risk:
        work.kind = "risk_control";
        work.description = "the POST answers 403";
        work.expect = {.error = "RISK_CONTROL",
                       .route = "O1",
                       .note = "403 read as risk control (no site signal known)"};
        break;
    }
    out.push_back(std::move(work));
  }
  return out;
}

}  // namespace

// hosts lists every host handle answers for, including the two media hosts that the reply
// addresses point at.
Site make_momo() {
  return {
      .name = "momo",
      .display_name = "陌陌",
      .hosts = {"m.immomo.com", "video.momocdn.example", "img.momocdn.example"},
      .routes = {{.id = "O1",
                  .request = "POST https://m.immomo.com/inc/microvideo/share/profiles, form feedids=<feedid>",
                  .when_broken = "{\"ec\":200,\"data\":{\"list\":[]}}"}},
      .works = works(),
      .handle = handle,
  };
}

}  // namespace sitesim
