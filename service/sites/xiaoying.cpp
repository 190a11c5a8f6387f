// Xiaoying (小影 / VivaVideo): the old JSONP web API, best effort.
//
// No maintained tool resolves this site and the newest evidence of the API is from about 2017:
// the address call decides the outcome, the publish-info call only adds a title and cover when it
// answers.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/sites/common.h"
#include "service/sites/sites.h"

namespace service::sites {
namespace {

struct XiaoyingSite {
  std::string_view service_path = "/video/xiaoying";
  std::array<std::string_view, 1> domains{"xiaoying.tv"};
  // The JSONP API on w.api.xiaoying.co; the media hosts are not known beyond the simulator's
  // made-up xiaoying.example.
  std::array<std::string_view, 2> media_domains{"w.api.xiaoying.co", "xiaoying.example"};
  std::string_view share_marker = "/v/";  // /v/<puid>/<ver>/

  std::string_view video_url =
      "http://w.api.xiaoying.co/webapi2/rest/video/videourl?callback=videocallbackvideosrc&appkey=30000000"
      "&format=MP4";  // + "&puid=" + puid + "&ver=" + ver
  std::string_view info_url =
      "http://w.api.xiaoying.co/webapi2/rest/video/"
      "publishinfo.get?callback=videocallbackinfo&appkey=30000000";
  std::string_view video = "url";
  std::string_view cover = "videoinfo.coverurl";
  std::string_view title = "videoinfo.title";
};
constexpr XiaoyingSite kSite{};

struct Puid {
  std::string puid{};
  std::string ver{};
};

bool is_word(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  });
}

std::optional<Puid> puid_in(std::string_view link) {
  const std::string path = url_path(link);
  if (!path.starts_with(kSite.share_marker)) return std::nullopt;
  const std::string_view rest = std::string_view(path).substr(kSite.share_marker.size());
  const auto slash = rest.find('/');
  Puid out{std::string(rest.substr(0, slash)), {}};
  if (slash != std::string_view::npos) {
    const std::string_view tail = rest.substr(slash + 1);
    out.ver = std::string(tail.substr(0, tail.find('/')));
  }
  if (!is_word(out.puid) || (!out.ver.empty() && !is_word(out.ver))) return std::nullopt;
  return out;
}

// The object inside "callback({...})": the JSONP wrapper cut at its outer parentheses, the
// inside parsed as JSON.
std::optional<Json> unwrap_jsonp(std::string_view body) {
  const auto open = body.find('(');
  const auto close = body.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return std::nullopt;
  std::optional<Json> inside = parse_json(body.substr(open + 1, close - open - 1));
  if (!inside || !inside->is_object()) return std::nullopt;
  return inside;
}

std::optional<Json> call(const std::string& url, std::string_view name, Session& session, Error& error) {
  const net::Response r =
      session.fetch({.url = url, .headers = headers({{"User-Agent", ua_chrome79}, {"Accept", "*/*"}})});
  if (std::optional<Error> failure = exchange_error(r, name)) {
    error = std::move(*failure);
    return std::nullopt;
  }
  std::optional<Json> reply = unwrap_jsonp(r.body);
  if (!reply)
    error = make_error(ErrorKind::upstream_changed, std::string(name) + " reply is no JSONP object");
  return reply;
}

Outcome route_x1(const Puid& id, Session& session) {
  Error error;
  std::string url = std::string(kSite.video_url) + "&puid=" + percent_encode(id.puid);
  if (!id.ver.empty()) url += "&ver=" + percent_encode(id.ver);
  const std::optional<Json> address = call(url, "video address", session, error);
  if (!address) return error;
  std::string video = json_string(*address, kSite.video);
  if (video.empty()) return make_error(ErrorKind::upstream_changed, "reply without url");
  Work work;
  work.videos.push_back({std::move(video)});
  // Title and cover are extras: a failed info call leaves them empty rather than losing the video.
  if (const std::optional<Json> info = call(std::string(kSite.info_url) + "&puid=" + percent_encode(id.puid),
                                            "publish info", session, error)) {
    work.title = json_string(*info, kSite.title);
    work.cover.url = json_string(*info, kSite.cover);
  }
  return work;
}

class Xiaoying final : public SiteExtractor {
 public:
  explicit Xiaoying(const SitesConfig& config)
      : SiteExtractor({kSite.service_path, kSite.domains, kSite.media_domains}, config) {}

  std::string work_id_of(std::string_view link) const override {
    const std::optional<Puid> id = puid_in(link);
    return id ? id->puid : std::string();
  }

  Outcome resolve(std::string_view link, Upstream& upstream) const override {
    const std::optional<Puid> id = puid_in(link);
    if (!id) return make_error(ErrorKind::unsupported_link, "no Xiaoying video id in the link");
    Session session(upstream);
    const Route routes[] = {{"X1", [&] { return route_x1(*id, session); }}};
    Outcome outcome = run(routes);
    if (Work* work = std::get_if<Work>(&outcome)) work->id = id->puid;
    return outcome;
  }
};

}  // namespace

std::unique_ptr<Extractor> make_xiaoying(const SitesConfig& config) {
  return std::make_unique<Xiaoying>(config);
}

}  // namespace service::sites
