// Momo (陌陌): a moment's share page names its feed id; one form POST gives the video.
//
// Only evidence from 2020-21 exists for this route and no other route is known, so every failure
// is reported as what it is rather than retried elsewhere.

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

// Every address, parameter name and JSON path the Momo route uses; dotted strings such as
// "data.list" are paths handed to json_int, json_array and json_string.
struct MomoSite {
  std::string_view service_path = "/video/momo";
  std::array<std::string_view, 1> domains{"immomo.com"};
  // The CDN is not known beyond the made-up momocdn.example (video., img.) of the samples.
  std::array<std::string_view, 1> media_domains{"momocdn.example"};
  std::string_view share_marker = "/new-share-v2/";  // + feed id + ".html"
  std::string_view share_suffix = ".html";
  std::string_view web_param = "momentids";
  // The share URL's own name and avatar go along; one source sends them, none says they matter.
  std::array<std::string_view, 2> passed_params{"name", "avatar"};

  std::string_view o1_url = "https://m.immomo.com/inc/microvideo/share/profiles";
  std::string_view o1_origin = "http://m.immomo.com";
  std::string_view o1_code = "ec";
  long long code_ok = 200;
  std::string_view o1_list = "data.list";
  std::string_view title = "content";
  std::string_view title_alt = "video.decorator_texts";
  std::string_view video = "video.video_url";
  std::string_view cover = "video.cover.l";
  std::string_view author = "user.name";
};
constexpr MomoSite kSite{};

// True only for a non-empty run of ASCII letters, digits and underscores; for example "ab_12"
// passes, while "ab-12" and "" fail.
bool is_word(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  });
}

// Tries the share path first, so a path ending "/new-share-v2/abc123.html" gives "abc123". It
// falls back to the momentids query parameter only when that form is absent or its id is not a
// word. An empty string means there is no id.
std::string feed_id_in(std::string_view link) {
  const std::string path = url_path(link);
  if (const auto at = path.find(kSite.share_marker); at != std::string::npos) {
    const std::string_view rest = std::string_view(path).substr(at + kSite.share_marker.size());
    if (const auto end = rest.find(kSite.share_suffix);
        end != std::string_view::npos && is_word(rest.substr(0, end)))
      return std::string(rest.substr(0, end));
  }
  // A momentids value that is not a word, such as "1,2", gives no id at all rather than part of
  // one.
  if (std::optional<std::string> id = query_param(link, kSite.web_param); id && is_word(*id)) return *id;
  return {};
}

// Posts the feed id, plus any name and avatar from the link's query, as a form. It reads the first
// item of data.list, but only after ec is present and equals 200.
Outcome route_o1(std::string_view link, const std::string& id, Session& session) {
  std::string form = "feedids=" + percent_encode(id);
  // Parameters absent from the link are left out of the form rather than sent empty.
  for (std::string_view name : kSite.passed_params) {
    if (std::optional<std::string> value = query_param(link, name))
      form += "&" + std::string(name) + "=" + percent_encode(*value);
  }
  const net::Response r =
      session.fetch({.url = std::string(kSite.o1_url),
                     .method = net::Method::post,
                     .headers = headers({{"User-Agent", ua_chrome79},
                                         {"X-Requested-With", "XMLHttpRequest"},
                                         {"Origin", kSite.o1_origin},
                                         {"Accept", accept_json},
                                         {"Content-Type", "application/x-www-form-urlencoded"}}),
                     .body = std::move(form)});
  if (std::optional<Error> failure = exchange_error(r, "profiles")) return *failure;
  const std::optional<Json> reply = parse_json(r.body);
  if (!reply) return make_error(ErrorKind::upstream_changed, "reply is not JSON");
  // A missing ec counts as a changed reply, kept apart from an ec that is present but not 200.
  const std::optional<long long> code = json_int(*reply, kSite.o1_code);
  if (!code) return make_error(ErrorKind::upstream_changed, "reply without ec");
  // The site gives no way to tell a deleted moment from a refused one; both say "not 200".
  if (*code != kSite.code_ok) return make_error(ErrorKind::work_unavailable, "ec " + std::to_string(*code));
  const Json* list = json_array(*reply, kSite.o1_list);
  if (!list) return make_error(ErrorKind::upstream_changed, "reply without data.list");
  // An empty list under ec 200 is reported as an unavailable work, not as a changed reply.
  if (list->empty()) return make_error(ErrorKind::work_unavailable, "list is empty");
  // Only the first item is read, even when the list holds several.
  const Json& item = (*list)[0];
  std::string video = json_string(item, kSite.video);
  if (video.empty()) return make_error(ErrorKind::upstream_changed, "item without video.video_url");
  std::string title = json_string(item, kSite.title);
  // The title falls back to the decorator texts when content is empty. Cover and author may stay
  // empty; only the video address is required.
  if (title.empty()) title = json_string(item, kSite.title_alt);
  Work work{.title = std::move(title),
            .cover = {json_string(item, kSite.cover)},
            .author = json_string(item, kSite.author)};
  work.videos.push_back({std::move(video)});
  return work;
}

class Momo final : public SiteExtractor {
 public:
  explicit Momo(const SitesConfig& config)
      : SiteExtractor({kSite.service_path, kSite.domains, kSite.media_domains}, config) {}

  // Uses the same parse as resolve, with no request, so both agree on which links have an id.
  std::string work_id_of(std::string_view link) const override { return feed_id_in(link); }

  Outcome resolve(std::string_view link, Upstream& upstream) const override {
    const std::string id = feed_id_in(link);
    // The id is checked before a session exists, so a link without one sends no request.
    if (id.empty()) return make_error(ErrorKind::unsupported_link, "no Momo feed id in the link");
    Session session(upstream);
    const Route routes[] = {{"O1", [&] { return route_o1(link, id, session); }}};
    Outcome outcome = run(routes);
    // The id comes from the link, not from the reply, and is set only on success; errors from run
    // pass through unchanged.
    if (Work* work = std::get_if<Work>(&outcome)) work->id = id;
    return outcome;
  }
};

}  // namespace

std::unique_ptr<Extractor> make_momo(const SitesConfig& config) {
  return std::make_unique<Momo>(config);
}

}  // namespace service::sites
