// Meipai: the work page (asked with a desktop agent) carries the video in an obfuscated data-video
// attribute: a 4-character key, two runs of junk, and base64 of a protocol-relative address.
// Title, cover and author are read from the page's elements.

#include <array>
#include <charconv>

#include "service/sites/common.h"
#include "service/sites/sites.h"

namespace service::sites {
namespace {

// ---- What Meipai looks like; a change at the site should be a change here ---------------------

constexpr std::string_view domains_[] = {"meipai.com"};
// Covers, avatars and videos on meitudata.com; mvvideo.example is the made-up host of the
// decoded data-video sample.
constexpr std::string_view media_domains_[] = {"meitudata.com", "mvvideo.example"};

constexpr struct {
  std::string_view service_path = "/video/meipai";
  std::string_view referer = "http://www.meipai.com/";
  std::string_view work_paths[2] = {"/video/", "/media/"};
  std::string_view video = "#shareMediaBtn";
  std::string_view video_attribute = "data-video";
  std::string_view title = ".detail-cover-title";
  std::string_view description = "meta[name=description]";
  std::string_view cover = "#detailVideo img";
  std::string_view author = ".detail-avatar";
  std::string_view scheme = "https:";
} site;

std::optional<std::string> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  while (!text.empty() && text.back() == '=')
    text.remove_suffix(1);
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// The data-video attribute as an address; nullopt when it does not decode.
std::optional<std::string> decode_video(std::string_view encoded) {
  // Older pages put the address there as it is.
  if (encoded.starts_with("http://") || encoded.starts_with("https://")) return std::string(encoded);
  if (encoded.size() < 4) return std::nullopt;
  const std::string key{encoded.rbegin() + static_cast<std::ptrdiff_t>(encoded.size() - 4), encoded.rend()};
  unsigned number = 0;
  if (auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), number, 16);
      ec != std::errc() || end != key.data() + key.size()) {
    return std::nullopt;
  }
  const std::string digits = std::to_string(number);
  if (digits.size() != 4) return std::nullopt;
  std::array<std::size_t, 4> d{};
  for (std::size_t i = 0; i < 4; ++i)
    d[i] = static_cast<std::size_t>(digits[i] - '0');
  std::string body(encoded.substr(4));
  // Junk of d1 characters at offset d0, then junk of d3 characters ending d2 before the end.
  if (d[0] + d[1] > body.size()) return std::nullopt;
  body.erase(d[0], d[1]);
  if (d[2] + d[3] > body.size()) return std::nullopt;
  body.erase(body.size() - d[2] - d[3], d[3]);
  auto decoded = base64_decode(body);
  if (!decoded || !decoded->starts_with("//") || decoded->size() < 3) return std::nullopt;
  return std::string(site.scheme) + *decoded;
}

std::string absolute(std::string address) {
  if (address.starts_with("//")) return std::string(site.scheme) + address;
  return address;
}

Outcome m1_page(std::string_view link, Session& session) {
  Hop hop = session.follow(
      {.url = std::string(link),
       .headers =
           headers({{"User-Agent", ua_chrome79}, {"Accept", accept_html}, {"Referer", site.referer}})});
  if (!hop.location.empty()) return make_error(ErrorKind::upstream_changed, "page: redirects without end");
  if (auto error = exchange_error(hop.response, "page")) return *error;
  const Html html(hop.response.body);
  if (!html.parsed()) return make_error(ErrorKind::upstream_changed, "page: nests too deep");
  const auto encoded = html.attribute(site.video, site.video_attribute);
  if (!encoded) return make_error(ErrorKind::upstream_changed, "page: no data-video");
  const auto video = decode_video(*encoded);
  if (!video) return make_error(ErrorKind::upstream_changed, "page: data-video does not decode");
  Work work;
  work.videos.push_back({.url = *video});
  work.title = html.text(site.title).value_or("");
  if (work.title.empty()) work.title = html.attribute(site.description, "content").value_or("");
  work.cover.url = absolute(html.attribute(site.cover, "src").value_or(""));
  work.author = html.attribute(site.author, "alt").value_or("");
  return work;
}

bool is_work_page(std::string_view link) {
  const std::string path = url_path(link);
  return path.find(site.work_paths[0]) != std::string::npos ||
         path.find(site.work_paths[1]) != std::string::npos;
}

class Meipai final : public SiteExtractor {
 public:
  explicit Meipai(const SitesConfig& config)
      : SiteExtractor({site.service_path, domains_, media_domains_}, config) {}

  std::string work_id_of(std::string_view link) const override {
    if (!is_work_page(link)) return {};
    const std::string id = last_path_segment(link);
    return !id.empty() && all_digits(id) ? id : std::string();
  }

  Outcome resolve(std::string_view link, Upstream& upstream) const override {
    if (!is_work_page(link)) return make_error(ErrorKind::unsupported_link, "not a Meipai work page");
    Session session(upstream);
    const Route routes[] = {{"M1", [&] { return m1_page(link, session); }}};
    Outcome outcome = run(routes);
    // The media id is the path's last segment in every form (/media/<id>, /video/<n>/<id>).
    if (Work* work = std::get_if<Work>(&outcome)) {
      if (const std::string id = last_path_segment(link); all_digits(id)) work->id = id;
    }
    return outcome;
  }
};

}  // namespace

std::unique_ptr<Extractor> make_meipai(const SitesConfig& config) {
  return std::make_unique<Meipai>(config);
}

}  // namespace service::sites
