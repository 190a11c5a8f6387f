// NetEase Cloud Music (网易云音乐): MVs and videos; songs, albums and playlists are not works here.
//
// An MV (numeric id) goes to the open MV detail API, then the page's og: tags, then the older form
// of the API. A video (32-hex id) has only its page: its play-URL API needs an encryption the
// service does not have.

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "service/sites/common.h"
#include "service/sites/sites.h"

namespace service::sites {
namespace {

struct NeteaseSite {
  std::string_view service_path = "/video/yunyinyue";
  // "163.com" as a whole: the program sends every link with "163.com" in it to this path.
  std::array<std::string_view, 4> domains{"music.163.com", "163cn.tv", "163cn.link", "163.com"};
  // MV files on *.vod.126.net (brs), covers on p1.music.126.net.
  std::array<std::string_view, 2> media_domains{"vod.126.net", "music.126.net"};
  // The app's short links: 163cn.tv, and 163cn.link since app 9.2.10.
  std::array<std::string_view, 2> short_domains{"163cn.tv", "163cn.link"};
  std::string_view hash_route = "/#/";  // the web app's routes live after "#"

  std::string_view n1_url = "http://music.163.com/api/mv/detail?type=mp4&id=";
  std::string_view n1_referer = "http://music.163.com/api/";
  std::string_view n3_url = "http://music.163.com/api/mv/detail/?id=";  // + id + "&ids=[" + id + "]"
  std::string_view n3_referer = "http://music.163.com/";
  std::string_view api_code = "code";
  long long code_ok = 200;
  long long code_login = -462;
  std::string_view api_title = "data.name";
  std::string_view api_artists = "data.artists";
  std::string_view api_artist_name = "name";
  std::string_view api_artist = "data.artistName";
  std::string_view api_cover = "data.cover";
  std::string_view api_brs = "data.brs";

  std::string_view n2_page = "https://music.163.com/";  // + "mv" or "video" + "?id=" + id
  std::string_view n2_missing = "u-errlg-404";
};
constexpr NeteaseSite kSite{};

enum class Kind { mv, video };

struct Target {
  Kind kind = Kind::mv;
  std::string id{};
};

std::string og_selector(std::string_view property) {
  return "meta[property=\"og:" + std::string(property) + "\"]";
}

// "/mv?id=" or "/video?id=" anywhere in the path ("/m/mv" on the mobile host too), after the
// web app's "#/" is folded into the path.
std::optional<Target> target_in(std::string_view url) {
  std::string flat(url);
  if (const auto at = flat.find(kSite.hash_route); at != std::string::npos)
    flat.replace(at, kSite.hash_route.size(), "/");
  const std::string path = url_path(flat);
  const std::optional<std::string> id = query_param(flat, "id");
  if (!id || id->empty()) return std::nullopt;
  const bool word =
      std::all_of(id->begin(), id->end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
  if (!word) return std::nullopt;
  if (path.ends_with("/mv") && all_digits(*id)) return Target{Kind::mv, *id};
  if (path.ends_with("/video")) return Target{Kind::video, *id};
  return std::nullopt;
}

std::variant<Target, Error> find_target(std::string_view link, Session& session) {
  if (!host_matches_any(url_host(link), kSite.short_domains)) {
    if (std::optional<Target> target = target_in(link)) return *target;
    return make_error(ErrorKind::unsupported_link, "not a NetEase MV or video link");
  }
  if (last_path_segment(link).empty())
    return make_error(ErrorKind::unsupported_link, "short link without a code");
  // Followed by hand while on the short host, so that the address it names keeps its "#/" part
  // and the page there is not fetched for nothing.
  const Hop hop = session.follow_while(
      {.url = std::string(link), .headers = headers({{"User-Agent", ua_iphone}, {"Accept", accept_html}})},
      [](std::string_view next) { return host_matches_any(url_host(next), kSite.short_domains); });
  if (hop.location.empty()) {
    if (std::optional<Error> failure = exchange_error(hop.response, "short link")) return *failure;
    return make_error(ErrorKind::upstream_changed, "short link did not redirect: " + hop.url);
  }
  const std::string& url = hop.location;
  if (std::optional<Target> target = target_in(url)) return *target;
  // A song or a playlist shared by short link lands on a page of its own.
  if (host_matches(url_host(url), "music.163.com"))
    return make_error(ErrorKind::unsupported_link, "short link leads to no MV or video: " + url);
  return make_error(ErrorKind::upstream_changed, "short link led nowhere known: " + url);
}

// The open MV API, in its current (N1) and older (N3) forms; both answer the same shape.
Outcome mv_api(const std::string& url, std::string_view referer, std::string_view name, Session& session) {
  const net::Response r = session.fetch(
      {.url = url,
       .headers = headers({{"User-Agent", ua_chrome79}, {"Referer", referer}, {"Accept", accept_json}})});
  if (std::optional<Error> failure = exchange_error(r, name)) return *failure;
  const std::optional<Json> reply = parse_json(r.body);
  if (!reply) return make_error(ErrorKind::upstream_changed, std::string(name) + " reply is not JSON");
  const std::optional<long long> code = json_int(*reply, kSite.api_code);
  if (code == kSite.code_login) {
    Error error = make_error(ErrorKind::risk_control, std::string(name) + ": login required (code -462)");
    error.retry_after_s = default_retry_after_s;
    return error;
  }
  if (!code) return make_error(ErrorKind::upstream_changed, std::string(name) + " reply without code");
  if (*code != kSite.code_ok)
    return make_error(ErrorKind::work_unavailable, std::string(name) + " code " + std::to_string(*code));

  // Every resolution the reply offers, the highest first.
  std::vector<std::pair<long long, std::string>> sizes;
  if (const Json* brs = json_at(*reply, kSite.api_brs); brs && brs->is_object()) {
    for (const auto& [key, value] : brs->items()) {
      if (!all_digits(key) || key.size() > 6 || !value.is_string() || value.get<std::string>().empty())
        continue;
      sizes.emplace_back(std::stoll(key), value.get<std::string>());
    }
  }
  if (sizes.empty()) return make_error(ErrorKind::upstream_changed, std::string(name) + " reply without brs");
  std::sort(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  std::string author;
  if (const Json* artists = json_array(*reply, kSite.api_artists)) {
    for (const Json& artist : *artists) {
      const std::string one = json_string(artist, kSite.api_artist_name);
      if (one.empty()) continue;
      if (!author.empty()) author += "/";
      author += one;
    }
  }
  if (author.empty()) author = json_string(*reply, kSite.api_artist);
  Work work{.title = json_string(*reply, kSite.api_title),
            .cover = {json_string(*reply, kSite.api_cover)},
            .author = std::move(author)};
  if (work.title.empty())
    return make_error(ErrorKind::upstream_changed, std::string(name) + " reply without name");
  for (auto& [size, url] : sizes)
    work.videos.push_back({std::move(url)});
  return work;
}

Outcome route_n1(const Target& target, Session& session) {
  return mv_api(std::string(kSite.n1_url) + target.id, kSite.n1_referer, "MV detail", session);
}

Outcome route_n3(const Target& target, Session& session) {
  return mv_api(std::string(kSite.n3_url) + target.id + "&ids=%5B" + target.id + "%5D", kSite.n3_referer,
                "MV detail", session);
}

Outcome route_n2(const Target& target, Session& session) {
  const std::string url =
      std::string(kSite.n2_page) + (target.kind == Kind::mv ? "mv" : "video") + "?id=" + target.id;
  const net::Response r =
      session.fetch({.url = url, .headers = headers({{"User-Agent", ua_chrome79}, {"Accept", accept_html}})});
  if (std::optional<Error> failure = exchange_error(r, "page")) return *failure;
  if (r.body.find(kSite.n2_missing) != std::string::npos)
    return make_error(ErrorKind::work_unavailable, "page says the work is missing");
  const Html page(r.body);
  const std::string video = percent_decode(page.attribute(og_selector("video"), "content").value_or(""));
  if (video.empty()) return make_error(ErrorKind::upstream_changed, "page without og:video");
  Work work{.title = page.attribute(og_selector("title"), "content").value_or(""),
            .cover = {page.attribute(og_selector("image"), "content").value_or("")}};
  work.videos.push_back({video});
  return work;
}

class Netease final : public SiteExtractor {
 public:
  explicit Netease(const SitesConfig& config)
      : SiteExtractor({kSite.service_path, kSite.domains, kSite.media_domains}, config) {}

  std::string work_id_of(std::string_view link) const override {
    if (host_matches_any(url_host(link), kSite.short_domains)) return {};
    const std::optional<Target> target = target_in(link);
    return target ? target->id : std::string();
  }

  Outcome resolve(std::string_view link, Upstream& upstream) const override {
    Session session(upstream);
    std::variant<Target, Error> found = find_target(link, session);
    if (Error* error = std::get_if<Error>(&found)) return std::move(*error);
    const Target& target = std::get<Target>(found);
    Outcome outcome;
    if (target.kind == Kind::video) {
      const Route routes[] = {{"N2", [&] { return route_n2(target, session); }}};
      outcome = run_routes(routes);
    } else {
      const Route routes[] = {{"N1", [&] { return route_n1(target, session); }},
                              {"N2", [&] { return route_n2(target, session); }},
                              {"N3", [&] { return route_n3(target, session); }}};
      outcome = run(routes);
    }
    // An MV's id is digits and a video's 32 hex characters: the two never meet.
    if (Work* work = std::get_if<Work>(&outcome)) work->id = target.id;
    return outcome;
  }
};

}  // namespace

std::unique_ptr<Extractor> make_netease(const SitesConfig& config) {
  return std::make_unique<Netease>(config);
}

}  // namespace service::sites
