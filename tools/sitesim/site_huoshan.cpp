// Huoshan: short links whose Location carries item_id, the item API (H1), and the four
// disagreeing watermark-free candidates, each with a switch: the _source rewrite of the _reflow
// query, the _playback address, _source by item_id, and the _reflow address itself.

#include <array>

#include "tools/sitesim/site.h"

namespace sitesim {
namespace {

// Simulates the Huoshan share site from the fixed table kWorks, where each entry's Shape and ids
// drive both the served replies and the expected outcomes. handle dispatches by host: the share
// host turns short codes into a _share redirect and serves item info and a stub page, the two API
// hosts go to play, and the media hosts go to media_reply. play names the candidate from host and
// path, then redirects to a clean or watermarked file. works() builds each entry's inputs and
// expectations, and its broken_routes use the same names play passes to state.broken.
constexpr std::string_view kVod = "https://hsvod.huoshan.example";

// deleted gives data null from item info and 404 from every play endpoint; changed drops item_id
// from the short link's Location and url from item info; risk makes item info answer 403.
enum class Shape { video, deleted, changed, risk };

// code is the short-link path segment; video_id keys the _playback, _reflow and query-based
// _source lookups, and item_id keys item info and _source by item_id.
struct HuoshanWork {
  std::string_view work_id;
  std::string_view item_id;
  std::string_view code;
  std::string_view video_id;
  Shape shape;
};

// work_id values should stay distinct because state.broken keys its switches by work_id. The
// deleted entry's empty video_id can never match, since find_by rejects empty values.
constexpr std::array<HuoshanWork, 6> kWorks = {{
    {"huoshan-video", "6700000000000000001", "9p5kq9ObEc8", "v0200c920000bq1sim00000000000001", Shape::video},
    {"huoshan-playback", "6700000000000000002", "CpNjM1bqNa8", "v0200c920000bq1sim00000000000002",
     Shape::video},
    {"huoshan-reflow-only", "6700000000000000003", "Rf1kq9ObEc3", "v0200c920000bq1sim00000000000003",
     Shape::video},
    {"huoshan-deleted", "6700000000000000004", "Dl1kq9ObEc4", "", Shape::deleted},
    {"huoshan-changed", "6700000000000000005", "Ch1kq9ObEc5", "v0200c920000bq1sim00000000000005",
     Shape::changed},
    {"huoshan-risk", "6700000000000000006", "Rk1kq9ObEc6", "v0200c920000bq1sim00000000000006", Shape::risk},
}};

// Linear scan comparing the member chosen by pointer-to-member. An empty value never matches, so
// the result is nullptr.
const HuoshanWork* find_by(std::string_view HuoshanWork::*field, std::string_view value) {
  for (const auto& work : kWorks) {
    if (!value.empty() && work.*field == value) return &work;
  }
  return nullptr;
}

// Shared query for _reflow and _source. Only the watermark value differs: "2" for _reflow and "0"
// for _source. play reads watermark=0 on _source as the clean file.
std::string reflow_query(const HuoshanWork& work, std::string_view watermark) {
  return "video_id=" + std::string(work.video_id) +
         "&line=0&app_id=0&vquality=normal&watermark=" + std::string(watermark) +
         "&long_video=0&sf=5&ts=1760000000&item_id=" + std::string(work.item_id);
}
std::string reflow_url(const HuoshanWork& work) {
  return "https://api.huoshan.com/hotsoon/item/video/_reflow/?" + reflow_query(work, "2");
}
std::string source_url(const HuoshanWork& work) {
  return "https://api.huoshan.com/hotsoon/item/video/_source/?" + reflow_query(work, "0");
}
std::string playback_url(const HuoshanWork& work) {
  return "https://api-hl.huoshan.com/hotsoon/item/video/_playback/?video_id=" + std::string(work.video_id);
}
// This URL has no video_id, so play's first lookup fails and it falls back to the item_id lookup
// as candidate source_item.
std::string source_item_url(const HuoshanWork& work) {
  return "https://api.huoshan.com/hotsoon/item/video/_source/?item_id=" + std::string(work.item_id);
}
// Both file URLs point at the hsvod host, which handle passes to media_reply; only the /clean/
// versus /wm/ segment tells them apart.
std::string clean_video(const HuoshanWork& work) {
  return std::string(kVod) + "/clean/" + std::string(work.video_id) + ".mp4?sig=sim&expire=1790000000";
}
std::string watermarked_video(const HuoshanWork& work) {
  return std::string(kVod) + "/wm/" + std::string(work.video_id) + ".mp4?sig=sim&expire=1790000000";
}
std::string cover_url(const HuoshanWork& work) {
  return "https://hscover.huoshan.example/img/" + std::string(work.item_id) + "~noop.jpg";
}

// Checks run in this order: unknown or deleted item, then risk, then the H1 switch. Deleted and
// risk works therefore ignore a broken H1. A changed work returns only the cover, e.g. item
// 6700000000000000005 gives item_info {cover}.
Reply item_info(const Request& request, State& state) {
  const HuoshanWork* work = find_by(&HuoshanWork::item_id, request.param("item_id"));
  if (!work || work->shape == Shape::deleted) return json_reply({{"status_code", 0}, {"data", nullptr}});
  if (work->shape == Shape::risk) return text(403, "Forbidden");
  // Matches the when_broken text declared for route H1.
  if (state.broken(work->work_id, "H1")) return json_reply({{"status_code", 2145}, {"data", nullptr}});
  nlohmann::json info = {{"cover", cover_url(*work)}};
  if (work->shape != Shape::changed) info["url"] = reflow_url(*work);
  return json_reply({{"status_code", 0}, {"data", {{"item_info", info}}}});
}

// One of the play endpoints: a 302 to the clean or watermarked file, or 404 when its switch is set.
std::optional<Reply> play(const Request& request, State& state) {
  // The first lookup is by video_id for every candidate; only _source re-looks up by item_id when
  // it fails.
  const HuoshanWork* work = find_by(&HuoshanWork::video_id, request.param("video_id"));
  std::string candidate;
  if (request.host == "api-hl.huoshan.com" && request.path == "/hotsoon/item/video/_playback/") {
    candidate = "playback";
  } else if (request.host == "api.huoshan.com" && request.path == "/hotsoon/item/video/_reflow/") {
    candidate = "reflow";
  } else if (request.host == "api.huoshan.com" && request.path == "/hotsoon/item/video/_source/") {
    // A _source request whose video_id matches is candidate 3 (source); otherwise it is candidate
    // 4 (source_item), found by item_id.
    candidate = work ? "source" : "source_item";
    if (!work) work = find_by(&HuoshanWork::item_id, request.param("item_id"));
  } else {
    return std::nullopt;
  }
  // A switch set for one candidate returns 404 only on that candidate; the others keep answering.
  if (!work || work->shape == Shape::deleted || state.broken(work->work_id, candidate)) return not_found();
  // Only _reflow, and _source with a matched video_id and watermark other than "0", give the
  // watermarked file. Example: _source?...watermark=0 is clean, _source?...watermark=2 is
  // watermarked, and _source?item_id= is clean because its candidate is source_item.
  bool clean = candidate != "reflow" && (candidate != "source" || request.param("watermark") == "0");
  return redirect(clean ? clean_video(*work) : watermarked_video(*work));
}

std::optional<Reply> handle(const Request& request, State& state) {
  const std::string& path = request.path;
  if (request.host == "share.huoshan.com") {
    const std::string prefix = "/hotsoon/s/";
    // rfind at position 0 is a starts-with test.
    if (path.rfind(prefix, 0) == 0) {
      std::string code = path.substr(prefix.size());
      // Short links built in works() end in a slash; stripping one keeps /s/CODE/ and /s/CODE both
      // matching.
      if (!code.empty() && code.back() == '/') code.pop_back();
      const HuoshanWork* work = find_by(&HuoshanWork::code, code);
      if (!work) return not_found();
      std::string target = "https://share.huoshan.com/hotsoon/item/video/_share/?";
      // Omitting item_id here is what makes the changed work end in UPSTREAM_CHANGED.
      if (work->shape != Shape::changed) target += "item_id=" + std::string(work->item_id) + "&";
      return redirect(target +
                      "tag=0&share_ht_uid=0&did=1234567890&utm_medium=hotsoon_android&tt_from=copy_link");
    }
    if (path == "/api/item/info") return item_info(request, state);
    // The _share page is an empty shell with no item data, so the item id must come from the
    // Location header.
    if (path == "/hotsoon/item/video/_share/")
      return html(
          "<!DOCTYPE html><html><head><title>抖音火山版</title></head><body><div "
          "id=\"app\"></div></body></html>");
    return std::nullopt;
  }
  // play itself returns nullopt for paths on these hosts that it does not recognize.
  if (request.host == "api.huoshan.com" || request.host == "api-hl.huoshan.com") return play(request, state);
  if (request.host == "hsvod.huoshan.example") return media_reply(state, "video", path);
  if (request.host == "hscover.huoshan.example") return media_reply(state, "image", path);
  return std::nullopt;
}

// Each entry gets a short link and share text embedding it; expectations are chosen by work_id for
// the three video works and by shape for the rest.
std::vector<Work> works() {
  std::vector<Work> out;
  for (const auto& entry : kWorks) {
    std::string short_link = "https://share.huoshan.com/hotsoon/s/" + std::string(entry.code) + "/";
    Work work{.id = std::string(entry.work_id),
              .site = "huoshan",
              .inputs = {{"short_link", short_link},
                         {"share_text", "文文在火山分享了视频，快来围观！传送门戳我>>" + short_link +
                                            " 复制此链接，打开【抖音火山版】，直接观看视频~"}}};
    // A changed work gets no full_address, since that address would carry the item_id the short
    // link withholds.
    if (entry.shape != Shape::changed)
      work.inputs.push_back({"full_address", "https://share.huoshan.com/hotsoon/item/video/_share/?item_id=" +
                                                 std::string(entry.item_id) + "&tag=0"});
    // Defaults shared by the three video works, which override fields as needed.
    Expect video{.route = "H1", .cover = cover_url(entry), .note = "Huoshan gives no title"};
    if (entry.work_id == "huoshan-video") {
      work.kind = "video";
      work.description = "every watermark-free candidate answers; candidate 3 (_source, watermark=0) first";
      video.videos = {clean_video(entry)};
      // Any of the other candidate URLs is accepted in place of the clean file.
      video.also_accepted = {playback_url(entry), source_item_url(entry), source_url(entry)};
      work.expect = video;
    } else if (entry.work_id == "huoshan-playback") {
      work.kind = "fallback";
      work.description = "candidate 3 (_source with the _reflow query) broken by design: _playback answers";
      // Breaking source 404s only _source with the _reflow query; _source by item_id, _playback
      // and the clean file still answer.
      work.broken_routes = {"source"};
      video.videos = {playback_url(entry)};
      video.also_accepted = {clean_video(entry), source_item_url(entry)};
      video.route = "H1/playback";
      work.expect = video;
    } else if (entry.work_id == "huoshan-reflow-only") {
      work.kind = "fallback";
      work.description = "candidates 3, 2 and 4 broken by design: only the unchanged _reflow address is left";
      // With these three broken, only _reflow answers, and play always sends it to the watermarked
      // file.
      work.broken_routes = {"source", "playback", "source_item"};
      video.videos = {reflow_url(entry)};
      video.route = "H1/reflow";
      video.note = "Huoshan gives no title; the reply's message should say the address may carry a watermark";
      work.expect = video;
    } else if (entry.shape == Shape::deleted) {
      work.kind = "deleted";
      work.description = "the item API answers data null";
      work.expect = {.error = "WORK_UNAVAILABLE", .route = "H1"};
    } else if (entry.shape == Shape::changed) {
      work.kind = "changed";
      work.description = "the short link's Location carries no item_id";
      work.expect = {.error = "UPSTREAM_CHANGED", .route = "H1"};
    } else {
      work.kind = "risk_control";
      work.description = "the item API answers 403";
      work.expect = {
          .error = "RISK_CONTROL", .route = "H1", .note = "403 read as risk control (no site signal known)"};
    }
    out.push_back(std::move(work));
  }
  return out;
}

}  // namespace

// The hosts list covers every host handle dispatches on. Route ids other than H1 are the candidate
// names play checks with state.broken.
Site make_huoshan() {
  return {
      .name = "huoshan",
      .display_name = "火山",
      .hosts = {"share.huoshan.com", "api.huoshan.com", "api-hl.huoshan.com", "hsvod.huoshan.example",
                "hscover.huoshan.example"},
      .routes =
          {{.id = "H1",
            .request = "GET the short link (no redirects), item_id from Location, then GET "
                       "https://share.huoshan.com/api/item/info?item_id=<id>",
            .when_broken = "{\"status_code\":2145,\"data\":null}"},
           {.id = "source",
            .request = "GET https://api.huoshan.com/hotsoon/item/video/_source/?<_reflow query, watermark=0> "
                       "→ 302 to the clean file (candidate 3)",
            .when_broken = "404"},
           {.id = "playback",
            .request = "GET https://api-hl.huoshan.com/hotsoon/item/video/_playback/?video_id=<vid> → 302 "
                       "(candidate 2)",
            .when_broken = "404"},
           {.id = "source_item",
            .request =
                "GET https://api.huoshan.com/hotsoon/item/video/_source/?item_id=<id> → 302 (candidate 4)",
            .when_broken = "404"},
           {.id = "reflow",
            .request = "GET the _reflow address → 302 to the watermarked file",
            .when_broken = "404"}},
      .works = works(),
      .handle = handle,
  };
}

}  // namespace sitesim
