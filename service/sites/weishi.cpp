// Weishi (微视): short link followed to the share page's feed id, then the play-page API.
//
// W1 is the trpc POST the site's own share page makes; W2 is the older GET, kept as a fallback
// because its reply still carries a title and an address when W1 is refused.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "service/sites/common.h"
#include "service/sites/sites.h"

namespace service::sites {
namespace {

// Keeps the site's constants together: the domains handed to SiteExtractor, the two hosts that
// find_feed_id treats specially, and each API's address with the keys read from its reply.
struct WeishiSite {
  std::string_view service_path = "/video/weishi";
  std::array<std::string_view, 1> domains{"weishi.qq.com"};
  // Covers on xp.qpic.cn; the videos are on v.weishi.qq.com, inside the domain.
  std::array<std::string_view, 1> media_domains{"qpic.cn"};
  // Links on this host carry only a code, so finding the id costs a request. Any other Weishi host
  // must carry the id in the link itself.
  std::string_view short_host = "video.weishi.qq.com";
  std::string_view cdn_host = "v.weishi.qq.com";  // the video CDN, never a share link

  std::string_view w1_url =
      "https://api.weishi.qq.com/trpc.weishi.weishi_h5_proxy.weishi_h5_proxy/WSH5GetPlayPage";
  std::string_view w1_origin = "https://isee.weishi.qq.com";
  std::string_view w1_referer = "https://isee.weishi.qq.com/";
  std::string_view w1_feeds = "rsp_body.feeds";
  std::string_view w1_errmsg = "rsp_body.errmsg";
  std::string_view w1_deleted = "rsp_body.isdeleted";
  std::string_view w1_title = "feed_desc";
  std::string_view w1_author = "poster.nick";
  std::string_view w1_cover = "video_cover.static_cover.url";
  std::string_view w1_specs = "video_spec_urls";

  std::string_view w2_url = "https://h5.weishi.qq.com/webapp/json/weishi/WSH5GetPlayPage?feedid=";
  std::string_view w2_ret = "ret";
  std::string_view w2_msg = "msg";
  std::string_view w2_feeds = "data.feeds";
  std::string_view w2_errmsg = "data.errmsg";
  std::string_view w2_title = "feed_desc_withat";
  std::string_view w2_title_old = "share_info.body_map.0.desc";
  std::string_view w2_video = "video_url";
  std::string_view w2_cover = "images.0.url";
  std::string_view w2_author = "poster.nick";
};
constexpr WeishiSite kSite{};

// The CDN refuses any Referer with a 302, and the program's downloader always sends one: a header
// of our own sends the address through the relay, which sends exactly these lines and no Referer.
std::vector<net::Header> cdn_headers() {
  // Every video from either route gets these headers, so a change here applies to both routes.
  return headers({{"User-Agent", ua_iphone}});
}

bool is_feed_id(std::string_view text) {
  // Accepts ASCII letters and digits only. Taking unsigned char keeps bytes of non-ASCII text
  // outside every range, and empty text is never an id.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// The feed id from a query "id=", else from a path "/feed/<id>" or "/wsfeed/<id>" (the legacy
// "/weishi/feed/<id>/wsfeed", and the "/weishi/feed/<id>/" and "/weishi/wsfeed/<id>/" people paste).
std::string feed_id_in(std::string_view url) {
  // The query is tried first, and its value must look like an id; an "id=" holding anything else
  // falls through to the path.
  if (std::optional<std::string> id = query_param(url, "id"); id && is_feed_id(*id)) return *id;
  // url_path is empty for a non-absolute link, so such a link can match only through its query.
  const std::string path = url_path(url);
  std::string_view rest = path;
  std::string_view previous;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Empty segments from leading or doubled slashes are skipped without resetting previous, so
    // "/feed//abc" still yields "abc".
    if (segment.empty()) continue;
    // The first valid segment after "feed" or "wsfeed" wins: "/weishi/feed/abc/wsfeed" gives
    // "abc", and the trailing "wsfeed" is never reached.
    if ((previous == "feed" || previous == "wsfeed") && is_feed_id(segment)) return std::string(segment);
    previous = segment;
  }
  return {};
}

// "[?&]id=<letters and digits>" anywhere in a text: the share page's address inside a body.
std::string feed_id_in_text(std::string_view text) {
  for (std::size_t at = text.find("id="); at != std::string_view::npos; at = text.find("id=", at + 3)) {
    // The match must follow "?" or "&", so "feedid=" and "uid=" are passed over.
    if (at == 0 || (text[at - 1] != '?' && text[at - 1] != '&')) continue;
    std::size_t end = at + 3;
    // The id runs up to the first byte that is not a letter or digit: "...?id=7aB&x=1" gives
    // "7aB".
    while (end < text.size() && is_feed_id(text.substr(end, 1)))
      ++end;
    // An empty value is skipped, and the search continues after it.
    if (end > at + 3) return std::string(text.substr(at + 3, end - at - 3));
  }
  return {};
}

using FeedId = std::variant<std::string, Error>;

FeedId find_feed_id(std::string_view link, Session& session) {
  const std::string host = url_host(link);
  // Rejected before any request, because a CDN address carries no feed id.
  if (host == kSite.cdn_host)
    return make_error(ErrorKind::unsupported_link, "a Weishi CDN address, not a share link");
  // Links on any other host are read without a request; only the short host costs one.
  if (host != kSite.short_host) {
    std::string id = feed_id_in(link);
    if (id.empty()) return make_error(ErrorKind::unsupported_link, "no Weishi feed id in the link");
    return id;
  }
  // A short link whose path has no segment is rejected before the request is made.
  if (last_path_segment(link).empty())
    return make_error(ErrorKind::unsupported_link, "short link without a code");

  const Hop hop = session.follow(
      {.url = std::string(link), .headers = headers({{"User-Agent", ua_iphone}, {"Accept", accept_html}})});
  // The id rides on the redirect; the share page it leads to is not needed and may fail alone.
  if (std::string id = feed_id_in(hop.url); !id.empty()) return id;
  if (std::string id = feed_id_in(hop.location); !id.empty()) return id;
  // A failed exchange becomes the error only after both addresses have yielded no id. A good reply
  // is then scanned as text for "?id=" or "&id=".
  if (std::optional<Error> failure = exchange_error(hop.response, "short link")) return *failure;
  if (std::string id = feed_id_in_text(hop.response.body); !id.empty()) return id;
  // The final address is quoted so the error shows where the redirect chain ended.
  return make_error(ErrorKind::upstream_changed, "short link led to no feed id: " + hop.url);
}

// height and quality stay 0 when the entry lacks them, which sorts such entries last.
struct Variant {
  std::string url{};
  long long height = 0;
  long long quality = 0;
};

// Watermark-free variants from video_spec_urls: marked entries dropped, https, one per (height,
// quality), the tallest and best first.
std::vector<Variant> clean_variants(const Json* variants) {
  std::vector<Variant> out;
  if (!variants || !variants->is_object()) return out;
  for (const auto& [key, entry] : variants->items()) {
    // json_int's optional compares unequal to 0 when the flag is absent, so entries without
    // haveWatermark are dropped, as are those where it is non-zero.
    if (!entry.is_object() || json_int(entry, "haveWatermark") != 0) continue;
    std::string url = json_string(entry, "url");
    if (url.empty()) continue;
    if (url.starts_with("http://")) url.replace(0, 7, "https://");
    Variant variant{std::move(url), json_int(entry, "height").value_or(0),
                    json_int(entry, "videoQuality").value_or(0)};
    // For duplicate (height, quality) pairs the first entry in items() order is kept; urls are not
    // compared.
    const bool seen = std::any_of(out.begin(), out.end(), [&](const Variant& s) {
      return s.height == variant.height && s.quality == variant.quality;
    });
    if (!seen) out.push_back(std::move(variant));
  }
  // Sorts by height, then quality, both descending: (720,10), (1080,5), (1080,20) end up as
  // 1080/20, 1080/5, 720/10.
  std::stable_sort(out.begin(), out.end(), [](const Variant& a, const Variant& b) {
    return a.height != b.height ? a.height > b.height : a.quality > b.quality;
  });
  return out;
}

Outcome route_w1(const std::string& id, Session& session) {
  // The feed id goes in req_body, next to an empty req_header and an empty traceid.
  const Json body = {{"req_header", Json::object()},
                     {"req_body",
                      {{"feedid", id},
                       {"recommendtype", 0},
                       {"datalvl", "all"},
                       {"_weishi_mapExt", {{"traceid", ""}, {"need264", "1"}}}}}};
  const net::Response r = session.fetch({.url = std::string(kSite.w1_url),
                                         .method = net::Method::post,
                                         .headers = headers({{"User-Agent", ua_iphone},
                                                             {"Content-Type", "application/json"},
                                                             {"Origin", kSite.w1_origin},
                                                             {"Referer", kSite.w1_referer}}),
                                         .body = body.dump()});
  // Transport and status failures are reported before the body is read.
  if (std::optional<Error> failure = exchange_error(r, "play page")) return *failure;
  const std::optional<Json> reply = parse_json(r.body);
  if (!reply) return make_error(ErrorKind::upstream_changed, "reply is not JSON");
  const Json* feeds = json_array(*reply, kSite.w1_feeds);
  if (!feeds) return make_error(ErrorKind::upstream_changed, "reply without feeds");
  // An empty feed list counts as a removed work only when the reply gives a reason or the deleted
  // flag. Otherwise the reply's shape is treated as changed.
  if (feeds->empty()) {
    const std::string why = json_string(*reply, kSite.w1_errmsg);
    if (!why.empty() || json_int(*reply, kSite.w1_deleted).value_or(0) != 0)
      return make_error(ErrorKind::work_unavailable, "feed gone: " + why);
    return make_error(ErrorKind::upstream_changed, "reply with no feed and no reason");
  }
  // Only the first feed is read.
  const Json& feed = (*feeds)[0];
  std::vector<Variant> variants = clean_variants(json_at(feed, kSite.w1_specs));
  if (variants.empty())
    return make_error(ErrorKind::upstream_changed, "no watermark-free entry in video_spec_urls");
  Work work{.id = id,
            .title = json_string(feed, kSite.w1_title),
            .cover = {json_string(feed, kSite.w1_cover)},
            .author = json_string(feed, kSite.w1_author)};
  // Videos keep the sorted order, so the first one is the tallest and best variant.
  for (Variant& variant : variants)
    work.videos.push_back({std::move(variant.url), cdn_headers()});
  return work;
}

Outcome route_w2(const std::string& id, Session& session) {
  // The id goes into the query percent-encoded; ids made of letters and digits pass through
  // unchanged.
  const net::Response r = session.fetch({.url = std::string(kSite.w2_url) + percent_encode(id),
                                         .headers = headers({{"User-Agent", ua_iphone}})});
  if (std::optional<Error> failure = exchange_error(r, "play page")) return *failure;
  const std::optional<Json> reply = parse_json(r.body);
  if (!reply) return make_error(ErrorKind::upstream_changed, "reply is not JSON");
  // errmsg is checked before ret, so a removed feed is reported as unavailable whatever ret holds.
  if (const std::string why = json_string(*reply, kSite.w2_errmsg); !why.empty())
    return make_error(ErrorKind::work_unavailable, "feed gone: " + why);
  // A missing ret also compares unequal to 0, and the message then reads "missing".
  if (const std::optional<long long> ret = json_int(*reply, kSite.w2_ret); ret != 0)
    return make_error(ErrorKind::upstream_changed, "ret " + (ret ? std::to_string(*ret) : "missing") + ": " +
                                                       json_string(*reply, kSite.w2_msg));
  const Json* feeds = json_array(*reply, kSite.w2_feeds);
  if (!feeds || feeds->empty()) return make_error(ErrorKind::upstream_changed, "reply without feeds");
  const Json& feed = (*feeds)[0];
  std::string video = json_string(feed, kSite.w2_video);
  if (video.empty()) return make_error(ErrorKind::upstream_changed, "feed without video_url");
  std::string title = json_string(feed, kSite.w2_title);
  // When feed_desc_withat is empty, the share description stands in as the title.
  if (title.empty()) title = json_string(feed, kSite.w2_title_old);
  Work work{.id = id,
            .title = std::move(title),
            .cover = {json_string(feed, kSite.w2_cover)},
            .author = json_string(feed, kSite.w2_author)};
  // This route yields exactly one video, where W1 may yield several.
  work.videos.push_back({std::move(video), cdn_headers()});
  return work;
}

class Weishi final : public SiteExtractor {
 public:
  explicit Weishi(const SitesConfig& config)
      : SiteExtractor({kSite.service_path, kSite.domains, kSite.media_domains}, config) {}

  // Short and CDN links give no id here, because getting one would need a request.
  std::string work_id_of(std::string_view link) const override {
    const std::string host = url_host(link);
    if (host == kSite.cdn_host || host == kSite.short_host) return {};
    return feed_id_in(link);
  }

  Outcome resolve(std::string_view link, Upstream& upstream) const override {
    // One Session serves both the id lookup and both routes.
    Session session(upstream);
    FeedId feed = find_feed_id(link, session);
    // A failure to find the id returns before any play-page request is made.
    if (Error* error = std::get_if<Error>(&feed)) return std::move(*error);
    const std::string& id = std::get<std::string>(feed);
    // The lambdas capture id and session by reference, and both outlive run, which receives W1
    // first and W2 second.
    const Route routes[] = {{"W1", [&] { return route_w1(id, session); }},
                            {"W2", [&] { return route_w2(id, session); }}};
    return run(routes);
  }
};

}  // namespace

// Each call builds a new extractor over the shared constants in kSite.
std::unique_ptr<Extractor> make_weishi(const SitesConfig& config) {
  return std::make_unique<Weishi>(config);
}

}  // namespace service::sites
