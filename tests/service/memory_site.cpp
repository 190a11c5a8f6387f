#include "tests/service/memory_site.h"

#include <stdexcept>

#include "service/sites/sites.h"

namespace testing_support {
namespace {

// One registered site's service path and domain list, held as views rather than owned strings.
struct SiteRow {
  std::string_view path;
  std::vector<std::string_view> domains;
};

// The real sites' paths and domains, from the registry's list (their domains are static).
const std::vector<SiteRow>& site_rows() {
  // The lambda runs once, on the first call, as the static's initializer; later calls return the
  // same rows, so make_all runs at most once per process.
  static const std::vector<SiteRow> rows = [] {
    std::vector<SiteRow> out;
    for (const auto& extractor : service::sites::make_all()) {
      const auto domains = extractor->domains();
      // The span the extractor returns is copied into a vector, so the row keeps its own list of
      // views rather than a span into the extractor.
      out.push_back({extractor->service_path(), {domains.begin(), domains.end()}});
    }
    return out;
  }();
  return rows;
}

// Returns the value of the first pair that is exactly `name=`; e.g. "x?a=1&media=5555" gives
// "5555" for "media", while "mediax=1" is skipped because '=' must sit right after the name. No
// '?' or no match gives empty. A '#' fragment is not cut off, so it stays on the last value.
std::string query_value(std::string_view link, std::string_view name) {
  const std::size_t mark = link.find('?');
  if (mark == std::string_view::npos) return {};
  std::string_view query = link.substr(mark + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (pair.starts_with(name) && pair.size() > name.size() && pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
    if (amp == std::string_view::npos) break;
    // Step past the '&'; a trailing '&' leaves the view empty and ends the loop.
    query.remove_prefix(amp + 1);
  }
  return {};
}

// The last path segment: the work's id.
std::string work_id(std::string_view link) {
  // Drop query and fragment, then trailing slashes, so ".../w/abc/?x=1" gives "abc"; with no '/'
  // at all, rfind gives npos, npos + 1 wraps to 0, and the whole path is the id.
  std::string_view path = link.substr(0, link.find_first_of("?#"));
  while (!path.empty() && path.back() == '/')
    path.remove_suffix(1);
  return std::string(path.substr(path.rfind('/') + 1));
}

}  // namespace

MemorySite::MemorySite(std::string service_path, std::vector<std::string_view> domains)
    : path_(std::move(service_path)), domains_(std::move(domains)) {}

service::Outcome MemorySite::resolve(std::string_view link, service::Upstream&) const {
  // Counted first, so failing and throwing calls count too.
  ++calls_;
  using service::ErrorKind;
  const std::string id = work_id(link);
  if (id == "gone") return service::Error{.kind = ErrorKind::work_unavailable, .detail = "deleted"};
  if (id == "captcha")
    return service::Error{.kind = ErrorKind::risk_control, .detail = "captcha", .retry_after_s = 30};
  if (id == "changed") return service::Error{.kind = ErrorKind::upstream_changed, .detail = "field missing"};
  if (id == "down") return service::Error{.kind = ErrorKind::upstream_unreachable, .detail = "timed out"};
  if (id == "boom") throw std::runtime_error("made-up fault");

  std::string port = query_value(link, "media");
  // With no "media" value the port is 9; the value is not checked, just pasted into the address.
  if (port.empty()) port = "9";
  const std::string media = "http://127.0.0.1:" + port;
  std::vector<net::Header> headers;
  // Only a literal "1" adds the Referer; any other value, or none, leaves every address without
  // headers.
  if (query_value(link, "referer") == "1") headers.push_back({"Referer", std::string(kMemoryReferer)});

  service::Work work;
  if (id != "noid") work.id = id;
  work.title = "作品 " + id;
  work.cover = {media + "/cover/" + id + ".jpg", headers};
  work.author = "作者";
  work.route = "memory";
  // A picture post returns early with two images and no video or music.
  if (id == "pics") {
    work.images = {{media + "/image/1.jpg", headers}, {media + "/image/2.jpg", headers}};
    return work;
  }
  // Several videos get suffixes: "many" gives /video/many-1.mp4 through many-3.mp4; a single video
  // has no suffix.
  const int count = id == "many" ? 3 : 1;
  for (int i = 0; i < count; ++i) {
    const std::string suffix = count == 1 ? "" : "-" + std::to_string(i + 1);
    work.videos.push_back({media + "/video/" + id + suffix + ".mp4", headers});
  }
  // The music address never carries the Referer, even when the link asks for it.
  work.music = {media + "/music/" + id + ".mp3", {}};
  return work;
}

NineSites nine_memory_sites() {
  NineSites nine;
  for (const SiteRow& row : site_rows()) {
    auto site = std::make_unique<MemorySite>(std::string(row.path), row.domains);
    // The raw pointer is taken before ownership moves into the registry.
    nine.sites.push_back(site.get());
    nine.registry.add(std::move(site));
  }
  return nine;
}

}  // namespace testing_support
