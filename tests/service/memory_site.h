#pragma once
// Made-up sites for the service's tests: an extractor that answers from memory, by what the
// link says, so a test (or the test build of the program, in a child process) can ask for
// every kind of outcome without any network:
//
//   .../gone       work_unavailable          .../captcha   risk_control, retry after 30 s
//   .../changed    upstream_changed          .../down      upstream_unreachable
//   .../boom       the extractor throws      .../pics      a picture post (two images)
//   .../many       three videos                .../noid      one video, the site naming no id
//   anything else  one video: id <last path segment>, title "作品 <id>", cover and video at
//                  http://127.0.0.1:<media port>/cover/<id>.jpg and /video/<id>.mp4
//
// A link whose query holds "media=<port>" names its media at that port (default 9); one
// holding "referer=1" says the media host needs the site's Referer, so the service relays it.

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/extractor.h"
#include "service/registry.h"

namespace testing_support {

class MemorySite : public service::Extractor {
 public:
  MemorySite(std::string service_path, std::vector<std::string_view> domains);

  std::string_view service_path() const override { return path_; }
  std::span<const std::string_view> domains() const override { return domains_; }
  service::Outcome resolve(std::string_view link, service::Upstream& upstream) const override;

  // How many times resolve ran (the cache keeps repeats away).
  int calls() const { return calls_; }

 private:
  std::string path_;
  std::vector<std::string_view> domains_;
  mutable std::atomic<int> calls_{0};
};

// The Referer a relayed address of a memory site needs.
inline constexpr std::string_view kMemoryReferer = "https://www.douyin.com/";

// The nine service paths with their sites' real domains, each a MemorySite.
struct NineSites {
  service::Registry registry;
  std::vector<const MemorySite*> sites;  // in the program's table order
};
NineSites nine_memory_sites();

}  // namespace testing_support
