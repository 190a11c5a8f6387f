// Huoshan: the share link's Location carries item_id; the item API gives the video and the cover
// (the site gives no title). Its video address carries watermark=2, so the clean candidates the
// sources name are asked first, each with a one-byte request, and the first that answers is the
// video. The unchanged address is the last resort, and the work says so.
//
// The app API (hotsoon.snssdk.com) is left out: its reply shape is unknown.

#include "service/sites/common.h"
#include "service/sites/sites.h"

namespace service::sites {
namespace {

// ---- What Huoshan looks like; a change at the site should be a change here --------------------

constexpr std::string_view domains_[] = {"huoshan.com"};
// The video's CDN behind api.huoshan.com's _source redirect is not known: huoshan.example is the
// made-up one the simulator serves, and a real one is refused until it is listed here.
constexpr std::string_view media_domains_[] = {"huoshan.example"};

constexpr struct {
  std::string_view service_path = "/video/huoshan";
  std::string_view item_param = "item_id";
  std::string_view item_api = "https://share.huoshan.com/api/item/info?item_id=";
  std::string_view status = "status_code";
  std::string_view data = "data";
  std::string_view video = "data.item_info.url";
  std::string_view cover = "data.item_info.cover";
  // Clean candidates, in the order tried: the reflow query with watermark=0 on _source (its
  // redirect target kept), _playback by video_id, _source by item_id.
  std::string_view source_api = "https://api.huoshan.com/hotsoon/item/video/_source/?";
  std::string_view playback_api = "https://api-hl.huoshan.com/hotsoon/item/video/_playback/?video_id=";
  std::string_view video_id_param = "video_id";
  std::string_view watermark_param = "watermark";
  std::string_view reflow_notice = "水印未能去除：返回的是原始地址";
} site;

std::vector<net::Header> mobile_headers() {
  return headers({{"User-Agent", ua_iphone}});
}

// The query of `url` with `name`'s value replaced (or added).
std::string with_param(std::string_view url, std::string_view name, std::string_view value) {
  const std::size_t question = url.find('?');
  std::string_view query = question == std::string_view::npos ? std::string_view() : url.substr(question + 1);
  query = query.substr(0, query.find('#'));
  std::string out;
  bool replaced = false;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (!pair.empty()) {
      if (!out.empty()) out += '&';
      if (pair.substr(0, pair.find('=')) == name) {
        out += std::string(name) + "=" + std::string(value);
        replaced = true;
      } else {
        out += pair;
      }
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  if (!replaced) out += (out.empty() ? "" : "&") + std::string(name) + "=" + std::string(value);
  return out;
}

struct Clean {
  std::string url;
  std::string variant;  // which candidate answered; empty for the first
};

// The first clean candidate that answers; nullopt when none does.
std::optional<Clean> clean_video(const std::string& reflow, const std::string& item_id, Session& session) {
  struct Candidate {
    std::string url;
    std::string_view variant;
    bool keep_target;
  };
  std::vector<Candidate> candidates;
  if (reflow.find('?') != std::string::npos) {
    candidates.push_back(
        {std::string(site.source_api) + with_param(reflow, site.watermark_param, "0"), "", true});
  }
  if (auto video_id = query_param(reflow, site.video_id_param); video_id && !video_id->empty()) {
    candidates.push_back({std::string(site.playback_api) + percent_encode(*video_id), "playback", false});
  }
  candidates.push_back(
      {std::string(site.source_api) + std::string(site.item_param) + "=" + item_id, "source_item", false});
  for (const Candidate& candidate : candidates) {
    Hop hop = probe(session, {.url = candidate.url, .headers = mobile_headers()});
    if (!answered(hop)) continue;
    return Clean{candidate.keep_target && !hop.location.empty() ? hop.location : candidate.url,
                 std::string(candidate.variant)};
  }
  return std::nullopt;
}

Outcome h1_item_api(const std::string& item_id, Session& session) {
  net::Response reply =
      session.fetch({.url = std::string(site.item_api) + item_id,
                     .headers = headers({{"User-Agent", ua_iphone}, {"Accept", accept_json}})});
  if (auto error = exchange_error(reply, "item info")) return *error;
  const auto json = parse_json(reply.body);
  if (!json || !json->is_object()) return make_error(ErrorKind::upstream_changed, "item info: not JSON");
  if (const auto status = json_int(*json, site.status); status != 0) {
    return make_error(
        ErrorKind::upstream_changed,
        "item info: status_code " + (status ? std::to_string(*status) : std::string("missing")));
  }
  const Json* data = find_key(*json, site.data);
  if (!data || data->is_null()) return make_error(ErrorKind::work_unavailable, "item info: data null");
  const std::string reflow = json_string(*json, site.video);
  if (reflow.empty()) return make_error(ErrorKind::upstream_changed, "item info: no item_info.url");
  Work work;
  work.cover.url = json_string(*json, site.cover);
  if (auto clean = clean_video(reflow, item_id, session)) {
    work.videos.push_back({.url = clean->url});
    work.route = clean->variant;
  } else {
    work.videos.push_back({.url = reflow});
    work.route = "reflow";
    work.notice = std::string(site.reflow_notice);
  }
  return work;
}

class Huoshan final : public SiteExtractor {
 public:
  explicit Huoshan(const SitesConfig& config)
      : SiteExtractor({site.service_path, domains_, media_domains_}, config) {}

  std::string work_id_of(std::string_view link) const override {
    const std::optional<std::string> item_id = query_param(link, site.item_param);
    return item_id && !item_id->empty() && all_digits(*item_id) ? *item_id : std::string();
  }

  Outcome resolve(std::string_view link, Upstream& upstream) const override {
    Session session(upstream);
    // A pasted landing address already names the item.
    std::optional<std::string> item_id = query_param(link, site.item_param);
    if (!item_id) {
      Hop hop = session.step({.url = std::string(link), .headers = mobile_headers()});
      if (hop.location.empty()) {
        if (auto error = exchange_error(hop.response, "share link")) return *error;
        return make_error(ErrorKind::upstream_changed, "share link: no redirect to the item");
      }
      item_id = query_param(hop.location, site.item_param);
    }
    if (!item_id || !all_digits(*item_id)) {
      return make_error(ErrorKind::upstream_changed, "share link: no item_id in the redirect");
    }
    const Route routes[] = {{"H1", [&] { return h1_item_api(*item_id, session); }}};
    Outcome outcome = run(routes);
    if (Work* work = std::get_if<Work>(&outcome)) work->id = *item_id;
    return outcome;
  }
};

}  // namespace

std::unique_ptr<Extractor> make_huoshan(const SitesConfig& config) {
  return std::make_unique<Huoshan>(config);
}

}  // namespace service::sites
