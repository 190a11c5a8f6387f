// Douyin: a short link's Location names the work's id; the item comes from the slidesinfo API
// (D1), else the share page's _ROUTER_DATA (D2), else the web detail API with a guest ttwid (D3).
// D1 and D2 give the watermarked play address: "playwm" becomes "play" and its 302 is the video.
// Since 2026-08 the share page mostly keeps loaderData without videoInfoRes: that page is taken as
// "no data on this route" and D3 is asked at once; the route memory then starts with D3.
//
// The signed detail call (a_bogus over a user's cookie) is left out: its algorithm is not
// public, and a random signature is known to be refused.

#include <algorithm>
#include <span>
#include <tuple>

#include "service/sites/common.h"
#include "service/sites/sites.h"

namespace service::sites {
namespace {

// ---- What Douyin looks like; a change at the site should be a change here ---------------------

constexpr std::string_view domains_[] = {"douyin.com", "iesdouyin.com"};
// Videos on douyinvod.com (the play address's 302 and aweme/detail's url_list), pictures on
// douyinpic.com, music on douyinstatic.com; the play address on aweme.snssdk.com, the guest
// cookie from ttwid.bytedance.com.
constexpr std::string_view media_domains_[] = {"douyinvod.com", "douyinpic.com", "douyinstatic.com",
                                               "aweme.snssdk.com", "ttwid.bytedance.com"};
constexpr std::string_view short_hosts_[] = {"v.douyin.com", "jx.douyin.com"};

constexpr struct {
  std::string_view service_path = "/video/douyin";
  // A short link that lands on Xigua belongs to the Toutiao/Xigua extractor.
  std::string_view xigua_domain = "ixigua.com";
  // Where an id sits in a full address, tried in this order; then the last path segment.
  std::string_view id_params[2] = {"modal_id", "vid"};
  std::string_view type_words[3] = {"video", "note", "slides"};

  // D1
  std::string_view slides_api = "https://www.iesdouyin.com/web/api/v2/aweme/slidesinfo/?aweme_ids=%5B";
  std::string_view slides_api_end = "%5D";
  std::string_view slides_retry = "&request_source=200";  // notes and slides need it
  std::string_view slides_items = "aweme_details";

  // D2: page hosts in order, the state script, and the loader keys (the text "(id)" is literal).
  std::string_view share_pages[2] = {"https://m.douyin.com/share/", "https://www.iesdouyin.com/share/"};
  std::string_view router_marker = "window._ROUTER_DATA";
  std::string_view loader = "loaderData";
  std::string_view loader_keys[2] = {"video_(id)/page", "note_(id)/page"};
  std::string_view info = "videoInfoRes";
  std::string_view items = "item_list";
  std::string_view filters = "filter_list";

  // D3
  std::string_view ttwid_register = "https://ttwid.bytedance.com/ttwid/union/register/";
  std::string_view ttwid_body =
      R"({"region":"cn","aid":1768,"needFid":false,"service":"www.douyin.com",)"
      R"("migrate_info":{"ticket":"","source":"node"},"cbUrlProtocol":"https","union":true})";
  std::string_view ttwid_cookie = "ttwid";
  std::string_view detail_api = "https://www.douyin.com/aweme/v1/web/aweme/detail/?aweme_id=";
  std::string_view detail_query = "&aid=6383&device_platform=webapp&channel=channel_pc_web&request_source=0";
  std::string_view detail_item = "aweme_detail";
  std::string_view web_referer = "https://www.douyin.com/";

  // The item.
  std::string_view title = "desc";
  std::string_view author = "author.nickname";
  std::string_view id = "aweme_id";
  std::string_view type = "aweme_type";
  std::string_view media_type = "media_type";  // 2026: image posts carry aweme_type 0
  std::string_view covers = "video.cover.url_list";
  std::string_view play_list = "video.play_addr.url_list";
  std::string_view play_uri = "video.play_addr.uri";  // on image posts: the music's address
  std::string_view play_h264 = "video.play_addr_h264.url_list";
  // An image post without sound carries this file as its music.
  std::string_view silent_music = "images_no_sound_volume_audio_file";
  // D3: the CDN's own addresses, beside www.douyin.com play addresses that redirect to it.
  std::string_view cdn_domain = "douyinvod.com";
  std::string_view watermark_flag = "watermark=1";
  std::string_view bit_rates = "video.bit_rate";
  std::string_view images = "images";
  std::string_view image_list = "url_list";
  std::string_view watermarked = "playwm";
  std::string_view clean = "play";
  // The video CDN answers 403 without the site's Referer.
  std::string_view media_referer = "https://www.douyin.com/";
} site;

constexpr int image_types_[] = {2, 68};
constexpr int image_media_types_[] = {2, 42};  // pictures; pictures with live-photo clips

std::vector<net::Header> iphone_headers() {
  return headers({{"User-Agent", ua_iphone}});
}

struct WorkId {
  std::string id{};
  std::string type = "video";  // the page path's word, a hint for D2
};

// "…/video/<id>&previous_page=…": a query glued on with "&" instead of "?" is read as a query.
std::string unglue_query(std::string_view url) {
  std::string out(url);
  if (out.find('?') != std::string::npos) return out;
  const std::size_t scheme = out.find("://");
  const std::size_t path = out.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  const std::size_t amp = out.find('&', path == std::string::npos ? out.size() : path);
  if (amp != std::string::npos) out[amp] = '?';
  return out;
}

// The id in a full address: modal_id, vid, /video|note|slides/<digits>, else the last segment.
WorkId id_from_url(std::string_view link) {
  const std::string url = unglue_query(link);
  WorkId found;
  for (std::string_view param : site.id_params) {
    if (auto value = query_param(url, param); value && all_digits(*value)) {
      found.id = *value;
      return found;
    }
  }
  const std::string path = url_path(url);
  for (std::string_view word : site.type_words) {
    const std::string marker = "/" + std::string(word) + "/";
    const std::size_t at = path.find(marker);
    if (at == std::string::npos) continue;
    std::string rest = path.substr(at + marker.size());
    rest = rest.substr(0, rest.find('/'));
    if (all_digits(rest)) {
      found.id = rest;
      found.type = std::string(word);
      return found;
    }
  }
  found.id = last_path_segment(url);
  return found;
}

// The cover: the first address that is not WebP, else the first.
std::string pick_address(const Json* list) {
  if (!list || !list->is_array() || list->empty()) return {};
  for (const Json& item : *list) {
    if (item.is_string() && item.get<std::string>().find(".webp") == std::string::npos)
      return item.get<std::string>();
  }
  return (*list)[0].is_string() ? (*list)[0].get<std::string>() : std::string();
}

Media video_media(std::string url) {
  return {.url = std::move(url), .headers = headers({{"Referer", site.media_referer}})};
}

// D1/D2 give "…/playwm/…"; "…/play/…" is the clean one and redirects to the CDN.
std::variant<Media, Error> clean_video(std::string_view watermarked, Session& session) {
  std::string play(watermarked);
  const std::string from = "/" + std::string(site.watermarked) + "/";
  if (const std::size_t at = play.find(from); at != std::string::npos) {
    play.replace(at, from.size(), "/" + std::string(site.clean) + "/");
  }
  Hop hop = probe(session, {.url = play, .headers = iphone_headers()});
  if (!answered(hop)) {
    return exchange_error(hop.response, "play address")
        .value_or(make_error(ErrorKind::upstream_changed, "play address: no answer"));
  }
  // A play address that serves the video itself instead of redirecting is still the video.
  return video_media(hop.location.empty() ? play : hop.location);
}

bool is_music(std::string_view url) {
  const std::string path = url_path(url);
  return path.ends_with(".mp3") || path.ends_with(".m4a");
}

// Of one play_addr's url_list: the last address on the CDN itself, else the last other one; never
// the watermarked download or a music file.
std::string pick_direct(const Json* urls) {
  if (!urls || !urls->is_array()) return {};
  std::string cdn;
  std::string other;
  for (const Json& entry : *urls) {
    if (!entry.is_string()) continue;
    const std::string url = entry.get<std::string>();
    if (url.find(site.watermark_flag) != std::string::npos || is_music(url)) continue;
    if (host_matches(url_host(url), site.cdn_domain))
      cdn = url;
    else if (!url.empty())
      other = url;
  }
  return cdn.empty() ? other : cdn;
}

long long frame_size(const Json& rate) {
  const long long in_play =
      std::max(json_int(rate, "play_addr.height").value_or(0), json_int(rate, "play_addr.width").value_or(0));
  if (in_play > 0) return in_play;
  return std::max(json_int(rate, "height").value_or(0), json_int(rate, "width").value_or(0));
}

// D3's items carry direct CDN addresses: the best is the largest frame, then FPS, bit rate, size.
std::string best_direct(const Json& item) {
  const Json* rates = json_array(item, site.bit_rates);
  std::string best;
  std::tuple<long long, long long, long long, long long> best_key{-1, -1, -1, -1};
  if (rates) {
    for (const Json& rate : *rates) {
      std::string url = pick_direct(json_array(rate, "play_addr.url_list"));
      if (url.empty()) continue;
      const auto key = std::make_tuple(frame_size(rate), json_int(rate, "FPS").value_or(0),
                                       json_int(rate, "bit_rate").value_or(0),
                                       json_int(rate, "play_addr.data_size").value_or(0));
      if (best.empty() || key > best_key) {
        best = std::move(url);
        best_key = key;
      }
    }
  }
  if (best.empty()) best = pick_direct(json_array(item, site.play_list));
  if (best.empty()) best = pick_direct(json_array(item, site.play_h264));
  return best;
}

// An image post's music: the play address's uri (or first address); a silent file is no music.
std::string image_post_music(const Json& item) {
  std::string music = json_string(item, site.play_uri);
  if (!music.starts_with("http")) music = json_string(item, std::string(site.play_list) + ".0");
  if (!music.starts_with("http") || music.find(site.silent_music) != std::string::npos) return {};
  return music;
}

bool listed(std::span<const int> values, long long value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

enum class Addresses { watermarked_play, direct };

Outcome work_from_item(const Json& item, Addresses addresses, Session& session, std::string_view what) {
  const Json* title = json_at(item, site.title);
  if (!title || !title->is_string())
    return make_error(ErrorKind::upstream_changed, std::string(what) + ": no desc");
  Work work;
  work.id = json_string(item, site.id);
  // The desc may be empty (a video posted without text): the work keeps an empty title.
  work.title = title->get<std::string>();
  work.author = json_string(item, site.author);
  work.cover.url = pick_address(json_array(item, site.covers));
  const Json* images = json_array(item, site.images);
  // aweme_type marks notes in the older replies; media_type in 2026's, where aweme_type is 0.
  const bool image_post = listed(image_types_, json_int(item, site.type).value_or(0)) ||
                          listed(image_media_types_, json_int(item, site.media_type).value_or(0)) ||
                          (images && !images->empty());
  if (image_post) {
    if (!images || images->empty()) {
      return make_error(ErrorKind::upstream_changed, std::string(what) + ": image post without images");
    }
    for (const Json& image : *images) {
      if (std::string url = pick_address(json_array(image, site.image_list)); !url.empty()) {
        work.images.push_back({.url = url});
      }
    }
    if (work.images.empty())
      return make_error(ErrorKind::upstream_changed, std::string(what) + ": empty image list");
    if (work.cover.url.empty()) work.cover.url = work.images.front().url;
    // The play address of an image post holds its music, never a video.
    work.music.url = image_post_music(item);
    return work;
  }
  if (work.cover.url.empty())
    return make_error(ErrorKind::upstream_changed, std::string(what) + ": no cover");
  if (addresses == Addresses::direct) {
    std::string url = best_direct(item);
    if (url.empty()) return make_error(ErrorKind::upstream_changed, std::string(what) + ": no play address");
    work.videos.push_back(video_media(std::move(url)));
    return work;
  }
  const std::string play = json_string(item, std::string(site.play_list) + ".0");
  if (play.empty()) return make_error(ErrorKind::upstream_changed, std::string(what) + ": no play address");
  auto video = clean_video(play, session);
  if (auto* error = std::get_if<Error>(&video)) return *error;
  work.videos.push_back(std::get<Media>(std::move(video)));
  return work;
}

// An API reply as JSON; its refusal is a 200 with nothing in it.
std::variant<Json, Error> api_json(const net::Response& response, std::string_view what) {
  if (auto error = exchange_error(response, what)) return *error;
  if (response.body.find_first_not_of(" \t\r\n") == std::string::npos) {
    return make_error(ErrorKind::risk_control, std::string(what) + ": empty reply");
  }
  auto json = parse_json(response.body);
  if (!json || !json->is_object())
    return make_error(ErrorKind::upstream_changed, std::string(what) + ": not JSON");
  return std::move(*json);
}

Outcome d1_slides(const WorkId& work_id, Session& session) {
  const std::string base = std::string(site.slides_api) + work_id.id + std::string(site.slides_api_end);
  for (std::string_view extra : {std::string_view(), site.slides_retry}) {
    auto reply = api_json(session.fetch({.url = base + std::string(extra), .headers = iphone_headers()}),
                          "slidesinfo");
    if (auto* error = std::get_if<Error>(&reply)) return *error;
    const Json* items = json_array(std::get<Json>(reply), site.slides_items);
    if (items && !items->empty())
      return work_from_item((*items)[0], Addresses::watermarked_play, session, "slidesinfo");
  }
  return make_error(ErrorKind::upstream_changed, "slidesinfo: no aweme_details");
}

// One share page: a work, a deletion, or a failure; `no_data` is set when the page keeps loaderData
// without videoInfoRes (the page since 2026-08, from any egress).
Outcome d2_page(const std::string& url, Session& session, bool& no_data) {
  net::Response page = session.fetch({.url = url, .headers = iphone_headers()});
  if (auto error = exchange_error(page, "share page")) return *error;
  const Html html(page.body);
  if (!html.parsed()) return make_error(ErrorKind::upstream_changed, "share page: page nests too deep");
  const auto state = html.script_json(site.router_marker);
  const Json* loader = state ? find_key(*state, site.loader) : nullptr;
  if (!loader || !loader->is_object())
    return make_error(ErrorKind::upstream_changed, "share page: no _ROUTER_DATA loaderData");
  const Json* info = nullptr;
  for (std::string_view key : site.loader_keys) {
    if (const Json* entry = find_key(*loader, key); entry && entry->is_object()) {
      if ((info = find_key(*entry, site.info))) break;
    }
  }
  if (!info) {
    no_data = true;
    return make_error(ErrorKind::upstream_changed,
                      "share page: loaderData without videoInfoRes (no data here)");
  }
  const Json* items = json_array(*info, site.items);
  if (items && !items->empty())
    return work_from_item((*items)[0], Addresses::watermarked_play, session, "share page");
  const Json* filters = json_array(*info, site.filters);
  if (filters && !filters->empty()) {
    return make_error(ErrorKind::work_unavailable,
                      "share page: filtered (" + json_string(*filters, "0.filter_reason") + ")");
  }
  return make_error(ErrorKind::upstream_changed, "share page: empty item_list");
}

// The mobile host, then the iesdouyin page when the first did not answer. A page without
// videoInfoRes ends the route at once: asking again only delays the next route.
Outcome d2_share_page(const WorkId& work_id, Session& session) {
  Outcome last = make_error(ErrorKind::upstream_changed, "share page: not asked");
  for (std::string_view host : site.share_pages) {
    bool no_data = false;
    last = d2_page(std::string(host) + work_id.type + "/" + work_id.id, session, no_data);
    const auto* error = std::get_if<Error>(&last);
    if (!error || no_data || error->kind == ErrorKind::work_unavailable) return last;
  }
  return last;
}

Outcome d3_detail(const WorkId& work_id, Session& session) {
  net::Response registered =
      session.fetch({.url = std::string(site.ttwid_register),
                     .method = net::Method::post,
                     .headers = headers({{"User-Agent", ua_chrome79}, {"Content-Type", "application/json"}}),
                     .body = std::string(site.ttwid_body)});
  if (auto error = exchange_error(registered, "ttwid")) return *error;
  const auto ttwid = session.cookie(site.ttwid_cookie);
  if (!ttwid) return make_error(ErrorKind::upstream_changed, "ttwid: no ttwid cookie set");
  auto reply = api_json(
      session.fetch({.url = std::string(site.detail_api) + work_id.id + std::string(site.detail_query),
                     .headers = headers({{"User-Agent", ua_chrome79},
                                         {"Referer", site.web_referer},
                                         {"Accept", accept_json},
                                         {"Cookie", std::string(site.ttwid_cookie) + "=" + *ttwid}})}),
      "detail");
  if (auto* error = std::get_if<Error>(&reply)) return *error;
  const Json* item = find_key(std::get<Json>(reply), site.detail_item);
  if (!item || item->is_null()) return make_error(ErrorKind::work_unavailable, "detail: aweme_detail null");
  return work_from_item(*item, Addresses::direct, session, "detail");
}

class Douyin final : public SiteExtractor {
 public:
  Douyin(const SitesConfig& config, std::unique_ptr<Extractor> xigua)
      : SiteExtractor({site.service_path, domains_, media_domains_}, config), xigua_(std::move(xigua)) {}

  std::string work_id_of(std::string_view link) const override {
    if (host_matches_any(url_host(link), short_hosts_)) return {};
    std::string id = id_from_url(link).id;
    return !id.empty() && all_digits(id) ? id : std::string();
  }

  Outcome resolve(std::string_view link, Upstream& upstream) const override {
    Session session(upstream);
    std::string address(link);
    if (host_matches_any(url_host(link), short_hosts_)) {
      Hop hop = session.step({.url = address, .headers = iphone_headers()});
      if (hop.location.empty()) {
        return exchange_error(hop.response, "short link")
            .value_or(make_error(ErrorKind::upstream_changed, "short link: no redirect"));
      }
      if (host_matches(url_host(hop.location), site.xigua_domain)) {
        // Douyin's short links also lead to Xigua works, which the Xigua extractor reads.
        return xigua_->resolve(hop.location, upstream);
      }
      address = hop.location;
    }
    const WorkId work_id = id_from_url(address);
    if (!all_digits(work_id.id))
      return make_error(ErrorKind::unsupported_link, "no Douyin work id in " + address);
    const Route routes[] = {
        {"D1", [&] { return d1_slides(work_id, session); }},
        {"D2", [&] { return d2_share_page(work_id, session); }},
        {"D3", [&] { return d3_detail(work_id, session); }},
    };
    Outcome outcome = run(routes);
    if (auto* work = std::get_if<Work>(&outcome); work && work->id.empty()) work->id = work_id.id;
    return outcome;
  }

 private:
  std::unique_ptr<Extractor> xigua_;
};

}  // namespace

std::unique_ptr<Extractor> make_douyin(const SitesConfig& config, std::unique_ptr<Extractor> xigua) {
  if (!xigua) xigua = make_toutiao(config);
  return std::make_unique<Douyin>(config, std::move(xigua));
}

}  // namespace service::sites
