// Xiaoying: the legacy JSONP pair (X1) on w.api.xiaoying.co, plain http. Speculative: the sheet's
// evidence ends about 2017.

#include <array>

#include "tools/sitesim/site.h"

namespace sitesim {
namespace {

// Picks how the two X1 calls answer for a work in api().
enum class Shape { video, deleted, changed, risk };

// puid keys the API lookups and the URLs; ver appears only in the video URL and the share
// addresses.
struct XiaoyingWork {
  std::string_view work_id;
  std::string_view puid;
  std::string_view ver;
  Shape shape;
  std::string_view title;
};

constexpr std::array<XiaoyingWork, 4> kWorks = {{
    {"xiaoying-video", "e3qd9", "2", Shape::video, "我的精彩微视频"},
    {"xiaoying-deleted", "e3qd0", "1", Shape::deleted, ""},
    {"xiaoying-changed", "e3qd1", "1", Shape::changed, "改版"},
    {"xiaoying-risk", "e3qd2", "1", Shape::risk, ""},
}};

// Exact match on puid. No entry has an empty puid, so a request without the parameter finds
// nothing.
const XiaoyingWork* find(std::string_view puid) {
  for (const auto& work : kWorks) {
    if (work.puid == puid) return &work;
  }
  return nullptr;
}

std::string video_url(const XiaoyingWork& work) {
  return "http://xy-video.xiaoying.example/video/" + std::string(work.puid) + "_" + std::string(work.ver) +
         ".mp4";
}
std::string cover_url(const XiaoyingWork& work) {
  return "http://xy-img.xiaoying.example/cover/" + std::string(work.puid) + ".jpg";
}

// Wraps the value as callback(json). The callback parameter is used when given and the route's
// default name otherwise, so a request without one that hits a broken work gets exactly the
// when_broken text videocallbackvideosrc({}).
Reply jsonp(const Request& request, std::string_view default_callback, const nlohmann::json& value) {
  std::string callback = request.param("callback");
  if (callback.empty()) callback = default_callback;
  return text(200, callback + "(" + dump(value) + ")", "application/javascript; charset=utf-8");
}

// Shared by both X1 endpoints; video picks videourl. The checks run in order: a wrong appkey
// answers 403 even for an unknown puid, then unknown or deleted answers 404, then risk answers
// 403.
Reply api(const Request& request, State& state, bool video) {
  const XiaoyingWork* work = find(request.param("puid"));
  if (request.param("appkey") != "30000000") return text(403, "Forbidden");
  if (!work || work->shape == Shape::deleted) return not_found();
  if (work->shape == Shape::risk) return text(403, "Forbidden");
  // The broken state touches only videourl, which then returns an empty object. publishinfo.get
  // still gives the cover and title.
  bool broken = work->shape == Shape::changed || state.broken(work->work_id, "X1");
  if (video)
    return jsonp(request, "videocallbackvideosrc",
                 broken ? nlohmann::json::object() : nlohmann::json{{"url", video_url(*work)}});
  return jsonp(request, "videocallbackinfo",
               {{"videoinfo", {{"coverurl", cover_url(*work)}, {"title", work->title}}}});
}

// Only the two API paths are answered on w.api.xiaoying.co. The /v/ share page holds an empty
// video tag with no source, so the share address carries no data.
std::optional<Reply> handle(const Request& request, State& state) {
  const std::string& path = request.path;
  if (request.host == "w.api.xiaoying.co") {
    if (path == "/webapi2/rest/video/videourl") return api(request, state, true);
    if (path == "/webapi2/rest/video/publishinfo.get") return api(request, state, false);
    return std::nullopt;
  }
  if (request.host == "xiaoying.tv" && path.rfind("/v/", 0) == 0)
    return html(
        "<!DOCTYPE html><html><head><title>小影</title></head><body><video "
        "id=\"videosrc\"></video></body></html>");
  if (request.host == "xy-video.xiaoying.example") return media_reply(state, "video", path);
  if (request.host == "xy-img.xiaoying.example") return media_reply(state, "image", path);
  return std::nullopt;
}

std::vector<Work> works() {
  std::vector<Work> out;
  for (const auto& entry : kWorks) {
    std::string address =
        "https://xiaoying.tv/v/" + std::string(entry.puid) + "/" + std::string(entry.ver) + "/";
    Work work{.id = std::string(entry.work_id),
              .site = "xiaoying",
              .inputs = {{"full_address", address},
                         {"share_text", "快来围观我的精彩微视频！ " + address +
                                            "?fromApp XiaoYing toApp qzone（通过#小影#创作）"},
                         {"http_address", "http://xiaoying.tv/v/" + std::string(entry.puid) + "/" +
                                              std::string(entry.ver) + "/"}}};
    // Sets each work's kind, description and expected outcome on the single route X1.
    switch (entry.shape) {
      case Shape::video:
        work.kind = "video";
        work.description = "videourl gives url, publishinfo.get gives videoinfo.coverurl and title";
        work.expect = {.route = "X1",
                       .title = std::string(entry.title),
                       .cover = cover_url(entry),
                       .videos = {video_url(entry)}};
        break;
      case Shape::deleted:
        work.kind = "deleted";
        // The 404 comes from not_found in api() for the deleted shape.
        work.description = "both calls answer 404 (the deletion signal is unknown)";
        work.expect = {.error = "WORK_UNAVAILABLE", .route = "X1", .note = "HTTP 404 on the work's API"};
        break;
      case Shape::changed:
        work.kind = "changed";
        work.description = "videourl's JSONP holds no url";
        work.expect = {.error = "UPSTREAM_CHANGED", .route = "X1"};
        break;
      case Shape::risk:
        work.kind = "risk_control";
        work.description = "both calls answer 403";
        work.expect = {.error = "RISK_CONTROL",
                       .route = "X1",
                       .note = "403 read as risk control (no site signal known)"};
        break;
    }
    out.push_back(std::move(work));
  }
  return out;
}

}  // namespace

Site make_xiaoying() {
  return {
      .name = "xiaoying",
      .display_name = "小影",
      .hosts = {"xiaoying.tv", "w.api.xiaoying.co", "xy-video.xiaoying.example", "xy-img.xiaoying.example"},
      .routes =
          {{.id = "X1",
            .request =
                "GET http://w.api.xiaoying.co/webapi2/rest/video/videourl?callback=videocallbackvideosrc&"
                "appkey=30000000&puid=<puid>&ver=<ver>&format=MP4, then …/publishinfo.get?callback="
                "videocallbackinfo&appkey=30000000&puid=<puid>",
            .when_broken = "videocallbackvideosrc({})"}},
      .works = works(),
      .handle = handle,
  };
}

}  // namespace sitesim
