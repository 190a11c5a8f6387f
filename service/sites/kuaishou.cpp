// Kuaishou: the share link resolves (Location read) to a mobile work page whose INIT_STATE script
// holds the photo object; its main video address is served without a watermark.
//
// Route K2 (the desktop page) needs a logged-in user's cookie: it runs only when the service's
// environment holds one in VIDPARSE_KUAISHOU_COOKIE ("name=value; name=value", as a browser sends
// it). The GraphQL route needs a query text nobody has published and is left out.

#include <chrono>

#include "service/sites/common.h"
#include "service/sites/sites.h"

namespace service::sites {
namespace {

// ---- What Kuaishou looks like; a change at the site should be a change here -------------------

// kuaishou.cn: short links are shared on v.kuaishou.cn too.
constexpr std::string_view domains_[] = {"kuaishou.com", "kuaishou.cn", "chenzhongtech.com", "gifshow.com"};
// Videos on *.a.kwimgs.com, covers and atlas pictures on *.a.yximgs.com.
constexpr std::string_view media_domains_[] = {"kwimgs.com", "yximgs.com"};

constexpr struct {
  std::string_view service_path = "/video/kuaishou";
  std::string_view referer = "https://v.kuaishou.com/";
  // Paths that tell a link's kind.
  std::string_view short_video = "/short-video/";
  std::string_view photo_path = "/fw/photo/";
  std::string_view long_video = "/fw/long-video/";
  std::string_view profile = "/fw/user/";
  // The page script holding the state. Its keys are request descriptions with every character
  // shifted by +1: once the bare API path, since 2026 "string-/rest/…/info?photoId=…".
  std::string_view state_marker = "window.INIT_STATE";
  std::string_view photo_api = "/rest/wd/ugH5App/photo/simple/info";
  // Photo entry fields; a failure entry has result and error_msg but no photo.
  std::string_view result = "result";
  std::string_view photo = "photo";
  std::string_view error_msg = "error_msg";
  std::string_view captcha = "captchaConfig";
  std::string_view photo_id = "photo.photoId";
  std::string_view caption = "photo.caption";
  std::string_view author = "photo.userName";
  std::string_view type = "photo.photoType";
  std::string_view cover = "photo.coverUrls.0.url";
  std::string_view video = "photo.mainMvUrls.0.url";
  std::string_view atlas_host = "photo.ext_params.atlas.cdn.0";
  std::string_view atlas_host_alt = "photo.ext_params.atlas.cdnList.0.cdn";
  std::string_view atlas_list = "photo.ext_params.atlas.list";
  std::string_view atlas_music = "photo.ext_params.atlas.music";
  std::string_view single_picture = "SINGLE_PICTURE";
  std::string_view video_type = "VIDEO";
  // result 2 is the site's "not now" (risk control); intermittent, so worth one more try. 2001
  // asks for a captcha, 50 is a failed signature check: risk control too, not worth a retry.
  int result_ok = 1;
  int result_risk = 2;
  int result_captcha = 2001;
  int result_signature = 50;
  int risk_pause_ms = 1000;
  // What error_msg says of a deleted or missing work.
  std::string_view gone_words[2] = {"删除", "不存在"};
  // K2: the desktop page and its Apollo state.
  std::string_view desktop_page = "https://www.kuaishou.com/short-video/";
  std::string_view apollo_marker = "window.__APOLLO_STATE__";
  std::string_view apollo_photo_key = "VisionVideoDetailPhoto:";  // + photoId, under defaultClient
  std::string_view apollo_client = "defaultClient";
  std::string_view apollo_video = "photoUrl";
  std::string_view apollo_caption = "caption";                      // assumed: the sheet names only photoUrl
  std::string_view apollo_cover = "coverUrl";                       // assumed likewise
  std::string_view apollo_author_key = "VisionVideoDetailAuthor:";  // + user id; its fields unknown
  std::string_view apollo_author = "name";                          // assumed; read when present
  int max_hops = 10;
} site;

std::vector<net::Header> mobile_headers() {
  return headers({{"User-Agent", ua_iphone}, {"Accept", accept_html}, {"Referer", site.referer}});
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The id after /fw/photo/ (or the short-video path): the desktop page's, and the work's when the
// photo object names none.
std::string photo_id_of(std::string_view url) {
  const std::string path = url_path(url);
  for (std::string_view prefix : {site.photo_path, site.long_video, site.short_video}) {
    if (const std::size_t at = path.find(prefix); at != std::string::npos) {
      std::string id = path.substr(at + prefix.size());
      return id.substr(0, id.find('/'));
    }
  }
  return {};
}

bool is_short_video_path(std::string_view path) {
  if (!path.starts_with(site.short_video)) return false;
  std::string_view id = path.substr(site.short_video.size());
  if (id.ends_with('/')) id.remove_suffix(1);
  return !id.empty() && !contains(id, "/");
}

// Where the work page is, after reading the share link's redirects; a 200 on the way is taken as
// the page itself (kept in `page`).
struct Located {
  std::string page_url{};
  std::optional<net::Response> page{};
};

std::variant<Located, Error> locate(std::string_view link, Session& session) {
  if (contains(url_path(link), site.profile)) {
    return make_error(ErrorKind::unsupported_link, "a Kuaishou profile, not a work");
  }
  Located located;
  const std::string path = url_path(link);
  if (contains(path, site.photo_path) || contains(path, site.long_video)) {
    located.page_url = std::string(link);
  } else {
    // Short links may pass through /short-video/<id> before the work page.
    Hop hop = session.follow_while(
        {.url = std::string(link), .headers = mobile_headers()},
        [](std::string_view next) { return is_short_video_path(url_path(next)); }, site.max_hops);
    if (hop.location.empty()) {
      if (auto error = exchange_error(hop.response, "share link")) return *error;
      located.page_url = hop.url;
      located.page = std::move(hop.response);
    } else if (is_short_video_path(url_path(hop.location))) {
      return make_error(ErrorKind::upstream_changed, "share link: too many redirects");
    } else if (contains(url_path(hop.location), site.profile)) {
      return make_error(ErrorKind::unsupported_link, "the share link leads to a profile");
    } else {
      located.page_url = hop.location;
    }
  }
  if (const std::size_t at = located.page_url.find(site.long_video); at != std::string::npos) {
    located.page_url.replace(at, site.long_video.size(), site.photo_path);
  }
  return located;
}

// A state key read back: every character shifted by -1.
std::string unshifted(std::string_view key) {
  std::string text(key);
  for (char& c : text)
    c = static_cast<char>(c - 1);
  return text;
}

// The key describes the photo API's request: its path ends there or a query follows.
bool names_photo_request(std::string_view key) {
  const std::string text = unshifted(key);
  for (std::size_t at = text.find(site.photo_api); at != std::string::npos;
       at = text.find(site.photo_api, at + 1)) {
    const std::size_t end = at + site.photo_api.size();
    if (end == text.size() || text[end] == '?' || text[end] == '&' || text[end] == '#') return true;
  }
  return false;
}

// The photo entry: the one whose key names the photo API's request (whatever stands there, a
// failure object included), else the first object holding result and photo.
const Json* photo_entry(const Json& state) {
  if (!state.is_object()) return nullptr;
  for (const auto& item : state.items()) {
    if (item.value().is_object() && names_photo_request(item.key())) return &item.value();
  }
  for (const auto& item : state.items()) {
    const Json& value = item.value();
    if (value.is_object() && value.contains(site.result) && value.contains(site.photo)) return &value;
  }
  return nullptr;
}

// What an entry that is not a photo with result 1 means; `retry` set when asking again may help.
Error entry_failure(const Json& entry, std::string_view what, bool& retry) {
  const auto result = json_int(entry, site.result);
  const std::string message = json_string(entry, site.error_msg);
  const std::string said = std::string(what) + ": result " + (result ? std::to_string(*result) : "missing") +
                           (message.empty() ? "" : " (" + message + ")");
  for (std::string_view word : site.gone_words) {
    if (contains(message, word)) return make_error(ErrorKind::work_unavailable, said);
  }
  if (result == site.result_risk) {
    retry = true;
    return make_error(ErrorKind::risk_control, said);
  }
  if (result == site.result_captcha || result == site.result_signature || entry.contains(site.captcha))
    return make_error(ErrorKind::risk_control, said);
  if (result == site.result_ok) return make_error(ErrorKind::upstream_changed, said + " without photo");
  return make_error(ErrorKind::upstream_changed, said);
}

// The photo entry as a work; `what` names the route in failures, `page_url` gives the id when the
// photo object names none.
Outcome work_from_entry(const Json& entry, std::string_view what, std::string_view page_url, bool& retry) {
  if (json_int(entry, site.result) != site.result_ok || !entry.contains(site.photo))
    return entry_failure(entry, what, retry);
  const Json* caption = json_at(entry, site.caption);
  const std::string cover = json_string(entry, site.cover);
  if (!caption || !caption->is_string() || cover.empty()) {
    return make_error(ErrorKind::upstream_changed, std::string(what) + ": photo without caption or cover");
  }
  Work work;
  work.id = json_string(entry, site.photo_id);
  if (work.id.empty()) work.id = photo_id_of(page_url);
  work.title = caption->get<std::string>();
  work.cover.url = cover;
  work.author = json_string(entry, site.author);
  const std::string type = json_string(entry, site.type);
  const Json* atlas = json_array(entry, site.atlas_list);
  if (type == site.single_picture) {
    work.images.push_back({.url = cover});
  } else if (contains(type, "ATLAS") || (type != site.video_type && atlas && !atlas->empty())) {
    std::string host = json_string(entry, site.atlas_host);
    if (host.empty()) host = json_string(entry, site.atlas_host_alt);
    if (host.empty() || !atlas || atlas->empty()) {
      return make_error(ErrorKind::upstream_changed, std::string(what) + ": atlas without host or pictures");
    }
    auto address = [&](std::string path) {
      if (!path.starts_with('/')) path.insert(0, 1, '/');
      return "https://" + host + path;
    };
    for (const Json& item : *atlas) {
      if (item.is_string()) work.images.push_back({.url = address(item.get<std::string>())});
    }
    // The music path is joined to the pictures' host, as the sources do.
    if (const std::string music = json_string(entry, site.atlas_music); !music.empty()) {
      work.music.url = address(music);
    }
  } else {
    const std::string video = json_string(entry, site.video);
    if (video.empty())
      return make_error(ErrorKind::upstream_changed, std::string(what) + ": video without mainMvUrls");
    work.videos.push_back({.url = video});
  }
  return work;
}

// A page reply as a work: the refusal reply, the state script, the photo entry. `retry` set when
// the site said "not now" (result 2).
Outcome work_from_page(const net::Response& page, std::string_view what, std::string_view page_url,
                       bool& retry) {
  if (auto error = exchange_error(page, what)) return *error;
  // What a refused agent gets instead of the page: a tiny JSON {"result":2,...}.
  if (auto reply = parse_json(page.body); reply && reply->is_object()) {
    if (reply->contains(site.result) && !reply->contains(site.photo))
      return entry_failure(*reply, std::string(what) + " (JSON instead of the page)", retry);
    return make_error(ErrorKind::upstream_changed, std::string(what) + ": JSON instead of the page");
  }
  const Html html(page.body);
  if (!html.parsed())
    return make_error(ErrorKind::upstream_changed, std::string(what) + ": page nests too deep");
  const auto state = html.script_json(site.state_marker);
  if (!state) return make_error(ErrorKind::upstream_changed, std::string(what) + ": no INIT_STATE");
  const Json* entry = photo_entry(*state);
  if (!entry) return make_error(ErrorKind::upstream_changed, std::string(what) + ": no photo in INIT_STATE");
  return work_from_entry(*entry, what, page_url, retry);
}

Outcome k1_mobile_page(const Located& located, Session& session) {
  std::optional<net::Response> page = located.page;
  Outcome outcome = make_error(ErrorKind::internal, "K1 not tried");
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) session.pause(std::chrono::milliseconds(site.risk_pause_ms));
    if (!page) page = session.fetch({.url = located.page_url, .headers = mobile_headers()});
    bool retry = false;
    outcome = work_from_page(*page, "page", located.page_url, retry);
    page.reset();
    if (!retry) break;
  }
  return outcome;
}

Outcome k2_desktop_page(const Located& located, const std::string& cookie, Session& session) {
  const std::string id = photo_id_of(located.page_url);
  if (id.empty())
    return make_error(ErrorKind::upstream_changed, "desktop page: no photo id in " + located.page_url);
  net::Response page = session.fetch(
      {.url = std::string(site.desktop_page) + id,
       .headers = headers({{"User-Agent", ua_chrome79}, {"Accept", accept_html}, {"Cookie", cookie}})});
  if (auto error = exchange_error(page, "desktop page")) return *error;
  const Html html(page.body);
  if (!html.parsed()) return make_error(ErrorKind::upstream_changed, "desktop page: page nests too deep");
  if (auto state = html.script_json(site.state_marker)) {
    bool retry = false;
    if (const Json* entry = photo_entry(*state))
      return work_from_entry(*entry, "desktop page", located.page_url, retry);
  }
  const auto apollo = html.script_json(site.apollo_marker);
  const Json* client = apollo ? find_key(*apollo, site.apollo_client) : nullptr;
  const Json* photo = client ? find_key(*client, std::string(site.apollo_photo_key) + id) : nullptr;
  const std::string video = photo ? json_string(*photo, site.apollo_video) : std::string();
  if (video.empty())
    return make_error(ErrorKind::upstream_changed, "desktop page: no photoUrl in either state");
  Work work;
  work.id = id;
  work.title = json_string(*photo, site.apollo_caption);
  work.cover.url = json_string(*photo, site.apollo_cover);
  work.videos.push_back({.url = video});
  for (const auto& item : client->items()) {
    if (item.key().starts_with(site.apollo_author_key)) {
      work.author = json_string(item.value(), site.apollo_author);
      break;
    }
  }
  return work;
}

class Kuaishou final : public SiteExtractor {
 public:
  explicit Kuaishou(const SitesConfig& config)
      : SiteExtractor({site.service_path, domains_, media_domains_}, config),
        user_cookie_(config.kuaishou_cookie) {}

  std::string work_id_of(std::string_view link) const override {
    const std::string path = url_path(link);
    if (contains(path, site.profile)) return {};
    if (contains(path, site.photo_path) || contains(path, site.long_video) || is_short_video_path(path))
      return photo_id_of(link);
    return {};
  }

  Outcome resolve(std::string_view link, Upstream& upstream) const override {
    Session session(upstream);
    auto located = locate(link, session);
    if (auto* error = std::get_if<Error>(&located)) return *error;
    const Located& page = std::get<Located>(located);
    std::vector<Route> routes{{"K1", [&] { return k1_mobile_page(page, session); }}};
    if (!user_cookie_.empty()) {
      routes.push_back({"K2", [&] { return k2_desktop_page(page, user_cookie_, session); }});
    }
    return run(routes);
  }

 private:
  std::string user_cookie_{};
};

}  // namespace

std::unique_ptr<Extractor> make_kuaishou(const SitesConfig& config) {
  return std::make_unique<Kuaishou>(config);
}

}  // namespace service::sites
