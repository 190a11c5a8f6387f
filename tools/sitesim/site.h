#pragma once
// What a simulated site is made of: the hosts it answers for, its routes as the catalogue names
// them, its works with their expected outcomes, and a handler for its requests. Every site
// source (site_<name>.cpp) builds one; the simulator routes requests to them by host.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sitesim {

inline constexpr std::string_view kUaIphone =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 26_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/26.0 Mobile/15E148 Safari/604.1";
inline constexpr std::string_view kUaChrome79 =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/79.0.3945.88 Safari/537.36";
inline constexpr std::string_view kUaAndroid =
    "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile "
    "Safari/537.36";

struct Header {
  std::string name{};
  std::string value{};
};

struct Request {
  std::string method{};
  std::string scheme{};  // "https" or "http"
  std::string host{};    // lower case, no port
  std::string path{};    // percent-decoded, no query
  std::string query{};   // raw, without '?'
  std::vector<Header> headers{};
  std::multimap<std::string, std::string> params{};  // query (and form body) parameters, decoded
  std::string body{};

  std::string header(std::string_view name) const;  // first of that name, any case; "" if none
  std::string param(std::string_view name) const;
  std::string cookie(std::string_view name) const;  // from the Cookie header
  bool mobile_ua() const;                           // iPhone / Android / "Mobile"
  std::string url() const;                          // scheme://host/path?query
};

struct Reply {
  int status = 200;
  std::string content_type{};
  std::string body{};
  std::vector<Header> headers{};
  // Media: served with Range support from these bytes instead of body.
  std::shared_ptr<const std::string> media{};
};

Reply html(std::string body);
Reply json_reply(const nlohmann::json& value);
Reply text(int status, std::string body, std::string content_type = "text/plain; charset=utf-8");
Reply redirect(std::string location, int status = 302);  // empty body, as short-link hosts answer
Reply empty_ok();                                        // 200, Content-Length: 0
Reply not_found();
// A JSON text with non-ASCII kept as UTF-8, as the sites send it.
std::string dump(const nlohmann::json& value);
std::string percent_encode(std::string_view text);  // every byte but unreserved ones
std::string base64(std::string_view bytes);

// One way to reach a work, as a user pastes it.
struct Input {
  std::string form{};  // short_link | full_address | share_text | other forms named per site
  std::string text{};
};

// What resolving a work should give. `error` empty: a work with these fields; else one of
// UNSUPPORTED_LINK, WORK_UNAVAILABLE, RISK_CONTROL, UPSTREAM_CHANGED, UPSTREAM_UNREACHABLE.
struct Expect {
  std::string error{};
  std::string route{};  // the route that answers (for an error: the last one that decides it)
  std::string title{};
  std::string cover{};
  std::vector<std::string> videos{};         // watermark-free, best first
  std::vector<std::string> also_accepted{};  // other forms of the same video a source returns
  std::vector<std::string> images{};
  std::string music{};
  std::string author{};
  std::vector<Header> media_headers{};  // what the video host insists on
  std::string note{};
};

struct Work {
  std::string id{};
  std::string site{};
  std::string kind{};  // video | images | deleted | risk_control | changed | fallback | not_a_work
  std::string description{};
  std::vector<Input> inputs{};
  Expect expect{};
  std::vector<std::string> broken_routes{};  // broken by design
  std::optional<Expect> with_user_cookie{};  // when the extractor is given a user cookie
};

struct Route {
  std::string id{};  // "D1"
  std::string request{};
  std::string when_broken{};  // what a broken switch makes it answer
  bool needs_user_cookie = false;
};

struct Media;

// What every site handler shares: the route switches, per-key counters and the media.
class State {
 public:
  explicit State(const Media& media) : media_(media) {}
  bool broken(std::string_view work, std::string_view route) const;
  void set_broken(std::string_view work, std::string_view route, bool broken);
  void clear_broken();
  // 1 on the first call for `key`, then 2, 3, … (until clear_counters).
  int count(std::string_view key);
  void clear_counters();
  const Media& media() const { return media_; }

 private:
  const Media& media_;
  mutable std::mutex mutex_{};
  std::set<std::string> broken_{};
  std::map<std::string, int, std::less<>> counters_{};
};

struct Site {
  std::string name{};          // "douyin": the service path is "/video/" + name
  std::string display_name{};  // 抖音
  std::vector<std::string> hosts{};
  std::vector<Route> routes{};
  std::vector<Work> works{};
  // nullopt: 404.
  std::function<std::optional<Reply>(const Request&, State&)> handle{};
};

// A video (`kind` "video") or picture ("image") served for `key` (usually the URL path).
Reply media_reply(const State& state, std::string_view kind, std::string_view key);

Site make_kuaishou();
Site make_douyin();
Site make_huoshan();
Site make_meipai();
Site make_weishi();
Site make_netease();
Site make_momo();
Site make_xiaoying();
Site make_toutiao();

}  // namespace sitesim

namespace sitesim {

// A Xigua video also on Douyin: a Douyin short link hands over to it (Location on ixigua.com).
inline constexpr std::string_view kXiguaOnDouyinId = "7144194760184594977";
inline constexpr std::string_view kDouyinToXiguaCode = "xGv8QnTb5Hc";

struct DouyinVideo {
  std::string id{};
  std::string desc{};
  std::string uri{};  // video.play_addr.uri
  std::string author{};
};
// A Douyin video item as D1 and D2 carry it (playwm address); shared with the Xigua page that
// embeds Douyin items.
nlohmann::json douyin_item(const DouyinVideo& video);
std::string douyin_cover(std::string_view uri, bool webp);
// The address aweme.snssdk.com's play endpoint redirects `uri` to: the watermark-free video.
std::string douyin_play_target(std::string_view uri);
std::string douyin_play_url(std::string_view uri, bool watermarked);

// Meipai's data-video encoding: base64 of "//host/path", two junk runs inserted, and a reversed
// hex prefix telling where. `n` in 4096..9999 with non-zero digits d0 d1 d2 d3; the junk runs
// are d1 and d3 long. Empty when the arguments do not fit.
std::string meipai_encode(std::string_view protocol_relative_url, int n, std::string_view junk_front,
                          std::string_view junk_back);
// The address a data-video value decodes to ("https:" + …); empty when it does not decode.
std::string meipai_decode(std::string_view value);

}  // namespace sitesim
