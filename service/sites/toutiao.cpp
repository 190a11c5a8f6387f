// Toutiao (今日头条) and Xigua (西瓜视频): one extractor, since Xigua ids resolve through Toutiao's
// video page and both share ByteDance's guest cookie.
//
// Videos: the desktop video page with a guest ttwid, its RENDER_DATA (T1). 微头条 posts: their
// page's RENDER_DATA images (T2). Xigua: the same page by the Xigua id (T3), then the Douyin-hosted
// share page (T4), then, only when the service's environment holds a user's browser cookies for
// Xigua in VIDPARSE_XIGUA_COOKIE ("__ac_nonce=…; __ac_signature=…; ttwid=…"), the Xigua page's own
// SSR data (T5): its __ac_signature cannot be made here, so the route is never tried without one.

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

struct ToutiaoSite {
  std::string_view service_path = "/video/toutiao";
  // toutiaocdn.com: the share host of the app, and a row text of the program's; toutiaoimg.cn:
  // m.toutiaoimg.cn/a<id>/ article links.
  std::array<std::string_view, 5> domains{"toutiao.com", "ixigua.com", "365yg.com", "toutiaocdn.com",
                                          "toutiaoimg.cn"};
  // Covers on p3-sign.toutiaoimg.com, videos on v3-default.ixigua.com (inside the domain), the
  // guest cookie from ttwid.bytedance.com; v9-xg-web.example is the made-up host of the decoded
  // main_url sample.
  std::array<std::string_view, 3> media_domains{"toutiaoimg.com", "ttwid.bytedance.com", "v9-xg-web.example"};
  std::string_view toutiao_domain = "toutiao.com";
  std::string_view xigua_domain = "ixigua.com";
  std::string_view xigua_short_host = "v.ixigua.com";
  std::string_view short_path = "/is/";
  std::string_view douyin_share_path = "/douyin/share/video/";

  std::string_view ttwid_url = "https://ttwid.bytedance.com/ttwid/union/register/";
  std::string_view ttwid_body =
      R"({"aid":24,"needFid":false,"region":"cn","service":"www.toutiao.com","union":true})";
  std::string_view ttwid_cookie = "ttwid";
  std::string_view video_page = "https://www.toutiao.com/video/";  // + id + "/"
  std::string_view render_data = "script#RENDER_DATA";
  std::string_view bot_check = "byted_acrawler";  // the anti-bot script served instead of a page

  std::string_view t1_video = "data.initialVideo";
  std::string_view t1_title = "title";
  std::string_view t1_cover = "poster";
  std::string_view t1_cover_alt = "coverUrl";
  std::string_view t1_author = "userInfo.name";
  std::string_view t1_list = "videoPlayInfo.video_list";
  std::string_view t1_url = "main_url";
  std::string_view t1_height = "video_meta.vheight";

  std::array<std::string_view, 2> t2_thread{"articleInfo.thread.threadBase",
                                            "data.articleInfo.thread.threadBase"};
  std::string_view t2_title = "title";
  std::string_view t2_author = "user.info.name";
  std::string_view t2_images = "largeImageList";
  std::string_view t2_image_url = "url";

  std::string_view t4_page = "https://m.ixigua.com/douyin/share/video/";  // + id + t4_query
  std::string_view t4_query =
      "?aweme_type=107&schema_type=1&utm_source=copy&utm_campaign=client_share&utm_medium=android&app=aweme";
  std::string_view t4_marker = "window._ROUTER_DATA";
  std::string_view t4_page_key = "video_(id)/page";  // the key holds "(id)" literally
  std::string_view t4_items = "videoInfoRes.item_list";
  std::string_view t4_filtered = "videoInfoRes.filter_list";
  std::string_view t4_title = "desc";
  std::string_view t4_author = "author.nickname";
  std::string_view t4_covers = "video.cover.url_list";
  std::string_view t4_play = "video.play_addr.url_list.0";
  std::string_view t4_images = "images";
  std::string_view t4_image_urls = "url_list";
  std::string_view t4_type = "aweme_type";
  std::array<long long, 2> t4_image_types{2, 68};
  std::string_view t4_marked = "playwm";
  std::string_view t4_clean = "play";
  // Douyin's CDN answers 403 without its Referer.
  std::string_view t4_media_referer = "https://www.douyin.com/";

  std::string_view t5_page = "https://www.ixigua.com/";  // + id
  std::string_view t5_marker = "window._SSR_HYDRATED_DATA";
  std::string_view t5_video = "anyVideo.gidInformation.packerData.video";
  std::string_view t5_title = "title";
  std::string_view t5_cover = "poster_url";
  std::string_view t5_author = "user_info.name";
  std::array<std::string_view, 2> t5_lists{"videoResource.normal.video_list", "videoResource.video_list"};
  std::string_view t5_dash_videos = "videoResource.dash.dynamic_video.dynamic_video_list";
  std::string_view t5_dash_audio = "videoResource.dash.dynamic_video.dynamic_audio_list.0.main_url";
  std::string_view t5_url = "main_url";  // base64 of the address
  std::string_view t5_height = "vheight";
};
constexpr ToutiaoSite kSite{};

enum class Kind { video, thread, xigua };

struct Target {
  Kind kind = Kind::video;
  std::string id{};
  std::string page{};  // the post's page, for threads
};

bool is_digits(std::string_view text) {
  return !text.empty() && all_digits(text);
}

// The path segment after `prefix` (which ends in "/"), when it is all digits.
std::string id_after(std::string_view path, std::string_view prefix) {
  const auto at = path.find(prefix);
  if (at == std::string_view::npos) return {};
  std::string_view rest = path.substr(at + prefix.size());
  rest = rest.substr(0, rest.find('/'));
  return is_digits(rest) ? std::string(rest) : std::string();
}

// The id of a first path segment "a<digits>" or "i<digits>" (old article and item links); empty
// for anything else.
std::string lettered_id(std::string_view path) {
  std::string_view first = path;
  if (first.starts_with('/')) first.remove_prefix(1);  // an address with no path has none
  first = first.substr(0, first.find('/'));
  if (first.size() > 1 && (first[0] == 'a' || first[0] == 'i') && is_digits(first.substr(1)))
    return std::string(first.substr(1));
  return {};
}

// Known addresses of works; nullopt for anything else (a short link among them).
std::optional<Target> target_in(std::string_view url) {
  const std::string host = url_host(url);
  const std::string path = url_path(url);
  if (host_matches(host, kSite.xigua_domain)) {
    if (std::string id = id_after(path, kSite.douyin_share_path); !id.empty()) return Target{Kind::xigua, id};
    if (std::string id = id_after(path, "/video/"); !id.empty()) return Target{Kind::xigua, id};
    if (host != kSite.xigua_short_host) {
      if (std::string id = id_after(path, "/"); !id.empty()) return Target{Kind::xigua, id};
      // www.ixigua.com/i<id> and /a<id> (a "#mid=…" after them is no part of the path).
      if (std::string id = lettered_id(path); !id.empty()) return Target{Kind::xigua, id};
    }
    return std::nullopt;
  }
  if (std::string id = id_after(path, "/video/"); !id.empty()) return Target{Kind::video, id};
  if (std::string id = id_after(path, "/w/"); !id.empty()) return Target{Kind::thread, id, std::string(url)};
  if (std::string id = id_after(path, "/group/"); !id.empty()) return Target{Kind::video, id};
  // Old forms: toutiao.com/a<id>, 365yg.com/i<id>, m.toutiaoimg.cn/a<id>/.
  if (std::string id = lettered_id(path); !id.empty()) return Target{Kind::video, id};
  return std::nullopt;
}

// v.ixigua.com/<code>/, and <host>/is/<code>/ on Toutiao and Xigua.
bool is_short_link(std::string_view url) {
  const std::string host = url_host(url);
  if (host == kSite.xigua_short_host) return !last_path_segment(url).empty();
  const std::string path = url_path(url);
  return (host_matches(host, kSite.toutiao_domain) || host_matches(host, kSite.xigua_domain)) &&
         path.starts_with(kSite.short_path) && path.size() > kSite.short_path.size();
}

std::variant<Target, Error> find_target(std::string_view link, Session& session) {
  if (std::optional<Target> target = target_in(link)) return *target;
  if (!is_short_link(link))
    return make_error(ErrorKind::unsupported_link, "not a Toutiao or Xigua work link");
  // The id rides on the redirect; the page it names is fetched only by the route that needs it.
  std::string url(link);
  for (int hop = 0; hop < 10; ++hop) {
    const Hop step =
        session.step({.url = url, .headers = headers({{"User-Agent", ua_iphone}, {"Accept", accept_html}})});
    if (step.location.empty()) {
      if (std::optional<Error> failure = exchange_error(step.response, "short link")) return *failure;
      return make_error(ErrorKind::upstream_changed, "short link did not redirect: " + url);
    }
    url = step.location;
    if (std::optional<Target> target = target_in(url)) return *target;
    if (!is_short_link(url)) break;
  }
  return make_error(ErrorKind::unsupported_link, "short link leads to no video or post: " + url);
}

// RENDER_DATA's JSON: percent-encoded on the pages seen, plain on others.
std::optional<Json> render_data(const Html& page) {
  const std::optional<std::string> text = page.text(kSite.render_data);
  if (!text) return std::nullopt;
  const bool encoded = text->size() >= 3 && (*text)[0] == '%' && (*text)[1] == '7' &&
                       std::toupper(static_cast<unsigned char>((*text)[2])) == 'B';
  return parse_json(encoded ? percent_decode(*text) : *text);
}

// What a page without its data means: the anti-bot script, or a page we do not know.
Error missing_data(const net::Response& r, std::string_view what) {
  if (r.body.find(kSite.bot_check) != std::string::npos) {
    Error error = make_error(ErrorKind::risk_control, std::string(what) + ": bot check page");
    error.retry_after_s = default_retry_after_s;
    return error;
  }
  return make_error(ErrorKind::upstream_changed, std::string(what) + ": no page data");
}

std::optional<Error> ensure_ttwid(Session& session) {
  if (session.cookie(kSite.ttwid_cookie)) return std::nullopt;
  const net::Response r = session.fetch(
      {.url = std::string(kSite.ttwid_url),
       .method = net::Method::post,
       .headers = headers(
           {{"User-Agent", ua_chrome79}, {"Content-Type", "application/json"}, {"Accept", accept_json}}),
       .body = std::string(kSite.ttwid_body)});
  if (std::optional<Error> failure = exchange_error(r, "ttwid register")) return failure;
  if (!session.cookie(kSite.ttwid_cookie))
    return make_error(ErrorKind::upstream_changed, "ttwid register set no ttwid");
  return std::nullopt;
}

// T1 and T3: the desktop video page by id.
Outcome route_video_page(const std::string& id, Session& session) {
  if (std::optional<Error> failure = ensure_ttwid(session)) return *failure;
  const net::Response r =
      session.fetch({.url = std::string(kSite.video_page) + id + "/",
                     .headers = headers({{"User-Agent", ua_chrome79}, {"Accept", accept_html}})});
  if (std::optional<Error> failure = exchange_error(r, "video page")) return *failure;
  const std::optional<Json> data = render_data(Html(r.body));
  if (!data) return missing_data(r, "video page");
  const Json* video = json_at(*data, kSite.t1_video);
  if (!video || !video->is_object())
    return make_error(ErrorKind::upstream_changed, "RENDER_DATA without initialVideo");

  std::vector<std::pair<long long, std::string>> variants;
  if (const Json* list = json_array(*video, kSite.t1_list)) {
    for (const Json& entry : *list) {
      std::string url = json_string(entry, kSite.t1_url);
      if (!url.empty()) variants.emplace_back(json_int(entry, kSite.t1_height).value_or(0), std::move(url));
    }
  }
  if (variants.empty()) return make_error(ErrorKind::upstream_changed, "initialVideo without a main_url");
  std::stable_sort(variants.begin(), variants.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });

  Work work{.title = json_string(*video, kSite.t1_title), .author = json_string(*video, kSite.t1_author)};
  if (work.title.empty()) return make_error(ErrorKind::upstream_changed, "initialVideo without a title");
  work.cover.url = json_string(*video, kSite.t1_cover);
  if (work.cover.url.empty()) work.cover.url = json_string(*video, kSite.t1_cover_alt);
  for (auto& [height, url] : variants)
    work.videos.push_back({std::move(url)});
  return work;
}

// T2: a 微头条 post's pictures.
Outcome route_thread(const Target& target, Session& session) {
  const net::Response r = session.fetch(
      {.url = target.page, .headers = headers({{"User-Agent", ua_iphone}, {"Accept", accept_html}})});
  if (std::optional<Error> failure = exchange_error(r, "post page")) return *failure;
  const std::optional<Json> data = render_data(Html(r.body));
  if (!data) return missing_data(r, "post page");
  const Json* thread = nullptr;
  for (std::string_view path : kSite.t2_thread) {
    if ((thread = json_at(*data, path)) && thread->is_object()) break;
    thread = nullptr;
  }
  if (!thread) return make_error(ErrorKind::upstream_changed, "RENDER_DATA without threadBase");
  Work work{.title = json_string(*thread, kSite.t2_title), .author = json_string(*thread, kSite.t2_author)};
  if (const Json* images = json_array(*thread, kSite.t2_images)) {
    for (const Json& image : *images) {
      if (std::string url = json_string(image, kSite.t2_image_url); !url.empty())
        work.images.push_back({std::move(url)});
    }
  }
  if (work.images.empty())
    return make_error(ErrorKind::upstream_changed, "threadBase without largeImageList");
  work.cover = work.images.front();
  return work;
}

// The first address of a list that is not WebP (the window shows JPEG and PNG), else the first.
std::string pick_picture(const Json* list) {
  if (!list || !list->is_array() || list->empty()) return {};
  for (const Json& url : *list) {
    if (url.is_string() && url.get<std::string>().find(".webp") == std::string::npos)
      return url.get<std::string>();
  }
  return (*list)[0].is_string() ? (*list)[0].get<std::string>() : std::string();
}

// T4: the Douyin-hosted share page of a Xigua id.
Outcome route_douyin_share(const std::string& id, Session& session) {
  const net::Response r =
      session.fetch({.url = std::string(kSite.t4_page) + id + std::string(kSite.t4_query),
                     .headers = headers({{"User-Agent", ua_iphone}, {"Accept", accept_html}})});
  if (std::optional<Error> failure = exchange_error(r, "Douyin share page")) return *failure;
  const std::optional<Json> router = Html(r.body).script_json(kSite.t4_marker);
  if (!router) return missing_data(r, "Douyin share page");
  const Json* loader = json_at(*router, "loaderData");
  const Json* page = loader && loader->is_object() ? find_key(*loader, kSite.t4_page_key) : nullptr;
  if (!page) return make_error(ErrorKind::upstream_changed, "_ROUTER_DATA without the video page");
  const Json* items = json_array(*page, kSite.t4_items);
  if (!items) return make_error(ErrorKind::upstream_changed, "_ROUTER_DATA without videoInfoRes");
  if (items->empty()) {
    const Json* filtered = json_array(*page, kSite.t4_filtered);
    if (filtered && !filtered->empty())
      return make_error(ErrorKind::work_unavailable, "the item is filtered out");
    return make_error(ErrorKind::upstream_changed, "empty item_list without a reason");
  }
  const Json& item = (*items)[0];
  Work work{.title = json_string(item, kSite.t4_title), .author = json_string(item, kSite.t4_author)};
  if (work.title.empty() && !json_at(item, kSite.t4_title))
    return make_error(ErrorKind::upstream_changed, "item without desc");
  work.cover.url = pick_picture(json_at(item, kSite.t4_covers));
  const std::vector<net::Header> cdn = headers({{"Referer", kSite.t4_media_referer}});

  const std::optional<long long> type = json_int(item, kSite.t4_type);
  if (type && std::find(kSite.t4_image_types.begin(), kSite.t4_image_types.end(), *type) !=
                  kSite.t4_image_types.end()) {
    if (const Json* images = json_array(item, kSite.t4_images)) {
      for (const Json& image : *images) {
        if (std::string url = pick_picture(json_at(image, kSite.t4_image_urls)); !url.empty())
          work.images.push_back({std::move(url), cdn});
      }
    }
    if (work.images.empty()) return make_error(ErrorKind::upstream_changed, "image item without images");
    return work;
  }

  std::string play = json_string(item, kSite.t4_play);
  if (play.empty()) return make_error(ErrorKind::upstream_changed, "item without play_addr");
  if (const auto at = play.find(kSite.t4_marked); at != std::string::npos)
    play.replace(at, kSite.t4_marked.size(), kSite.t4_clean);
  // The play address redirects to the CDN on every request; its target is the address to keep,
  // the play address itself when it does not redirect.
  const Hop hop = probe(session, {.url = play, .headers = headers({{"User-Agent", ua_iphone}})});
  work.videos.push_back({hop.location.empty() ? std::move(play) : hop.location, cdn});
  return work;
}

// RFC 4648 base64 (padding optional); nullopt on any other character.
std::optional<std::string> base64_decode(std::string_view text) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '=') break;
    int value = -1;
    if (c >= 'A' && c <= 'Z')
      value = c - 'A';
    else if (c >= 'a' && c <= 'z')
      value = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      value = c - '0' + 52;
    else if (c == '+' || c == '-')
      value = 62;
    else if (c == '/' || c == '_')
      value = 63;
    if (value < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

// The page assigns a JavaScript object that holds bare `undefined` values, which JSON lacks:
// each one outside a string literal becomes null before the JSON parser reads it.
std::string undefined_to_null(std::string_view script) {
  constexpr std::string_view kUndefined = "undefined";
  std::string out;
  out.reserve(script.size());
  bool in_string = false;
  for (std::size_t i = 0; i < script.size(); ++i) {
    const char c = script[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\' && i + 1 < script.size())
        out.push_back(script[++i]);
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    if (script.substr(i).starts_with(kUndefined)) {
      out += "null";
      i += kUndefined.size() - 1;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// The JSON assigned to the SSR marker in the page's scripts, `undefined` mended; nullopt when absent.
std::optional<Json> ssr_data(const Html& page) {
  for (const std::string& script : page.scripts()) {
    const auto at = script.find(kSite.t5_marker);
    if (at == std::string::npos) continue;
    std::string_view rest = std::string_view(script).substr(at + kSite.t5_marker.size());
    const auto equals = rest.find_first_not_of(" \t\r\n");
    if (equals == std::string_view::npos || rest[equals] != '=') return std::nullopt;
    return parse_json_prefix(undefined_to_null(rest.substr(equals + 1)));
  }
  return std::nullopt;
}

// T5: the Xigua page with the user's own cookies.
Outcome route_xigua_ssr(const std::string& id, const std::string& cookie, Session& session) {
  const net::Response r = session.fetch(
      {.url = std::string(kSite.t5_page) + id,
       .headers = headers({{"User-Agent", ua_chrome79}, {"Accept", accept_html}, {"Cookie", cookie}})});
  if (std::optional<Error> failure = exchange_error(r, "Xigua page")) return *failure;
  const std::optional<Json> data = ssr_data(Html(r.body));
  if (!data) {
    // The page without its data is what stale or missing browser cookies get.
    Error error =
        make_error(ErrorKind::risk_control, "Xigua page without SSR_HYDRATED_DATA: the cookie is stale");
    error.retry_after_s = default_retry_after_s;
    return error;
  }
  const Json* video = json_at(*data, kSite.t5_video);
  if (!video || !video->is_object())
    return make_error(ErrorKind::upstream_changed, "SSR data without packerData.video");

  std::vector<std::pair<long long, std::string>> variants;
  auto take = [&](const Json& entry) {
    const std::optional<std::string> url = base64_decode(json_string(entry, kSite.t5_url));
    if (url && (url->starts_with("http://") || url->starts_with("https://")))
      variants.emplace_back(json_int(entry, kSite.t5_height).value_or(0), *url);
  };
  for (std::string_view path : kSite.t5_lists) {
    if (const Json* list = json_at(*video, path); list && (list->is_object() || list->is_array())) {
      for (const Json& entry : *list)
        take(entry);
    }
    if (!variants.empty()) break;
  }
  Work work{.title = json_string(*video, kSite.t5_title), .author = json_string(*video, kSite.t5_author)};
  // DASH alone: picture streams without sound, the sound beside them.
  if (variants.empty()) {
    if (const Json* list = json_array(*video, kSite.t5_dash_videos)) {
      for (const Json& entry : *list)
        take(entry);
    }
    if (std::optional<std::string> audio = base64_decode(json_string(*video, kSite.t5_dash_audio)))
      work.music.url = *audio;
  }
  if (variants.empty()) return make_error(ErrorKind::upstream_changed, "SSR video without a main_url");
  std::stable_sort(variants.begin(), variants.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  work.cover.url = json_string(*video, kSite.t5_cover);
  for (auto& [height, url] : variants)
    work.videos.push_back({std::move(url)});
  return work;
}

class Toutiao final : public SiteExtractor {
 public:
  explicit Toutiao(const SitesConfig& config)
      : SiteExtractor({kSite.service_path, kSite.domains, kSite.media_domains}, config),
        user_cookie_(config.xigua_cookie) {}

  std::string work_id_of(std::string_view link) const override {
    const std::optional<Target> target = target_in(link);
    return target ? target->id : std::string();
  }

  Outcome resolve(std::string_view link, Upstream& upstream) const override {
    Session session(upstream);
    std::variant<Target, Error> found = find_target(link, session);
    if (Error* error = std::get_if<Error>(&found)) return std::move(*error);
    const Target& target = std::get<Target>(found);
    Outcome outcome = resolve_target(target, session);
    // The id the link or its redirect named: the group id on Toutiao, the Xigua id on Xigua.
    if (auto* work = std::get_if<Work>(&outcome); work && work->id.empty()) work->id = target.id;
    return outcome;
  }

 private:
  Outcome resolve_target(const Target& target, Session& session) const {
    switch (target.kind) {
      case Kind::video: {
        const Route routes[] = {{"T1", [&] { return route_video_page(target.id, session); }}};
        return run(routes);
      }
      case Kind::thread: {
        const Route routes[] = {{"T2", [&] { return route_thread(target, session); }}};
        return run(routes);
      }
      case Kind::xigua: {
        std::vector<Route> routes = {{"T3", [&] { return route_video_page(target.id, session); }},
                                     {"T4", [&] { return route_douyin_share(target.id, session); }}};
        if (!user_cookie_.empty())
          routes.push_back({"T5", [&] { return route_xigua_ssr(target.id, user_cookie_, session); }});
        return run(routes);
      }
    }
    return make_error(ErrorKind::internal, "unknown link kind");
  }

  std::string user_cookie_{};
};

}  // namespace

std::unique_ptr<Extractor> make_toutiao(const SitesConfig& config) {
  return std::make_unique<Toutiao>(config);
}

}  // namespace service::sites
