#pragma once
// The service's outbound side: requests to the sites through net::fetch with the service's
// settings filled in, paced per host, and a cache of resolved links.

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "net/outbound.h"
#include "service/extractor.h"

namespace service {

struct UpstreamOptions {
  std::string ca_file{};  // added to the system store; empty: the system store alone
  int connect_timeout_ms = 10000;
  int idle_timeout_ms = 15000;
  int total_timeout_ms = 30000;
  std::size_t body_limit = std::size_t{8} << 20;  // per page or JSON reply
  // Least time between two resolutions for one site (its registrable domain), so a burst of
  // users does not look like a bot.
  std::chrono::milliseconds pace{200};
  // How a site's own pause (Upstream::pause) is spent; empty: asleep. Tests record it instead.
  std::function<void(std::chrono::milliseconds)> pause{};
  // Where requests may go (service/outbound_policy.h); null: anywhere. A request's own wins.
  std::shared_ptr<const net::OutboundPolicy> policy{};
};

// Spaces requests to each host `interval` apart. reserve() books the next slot for a host and
// says how long to wait for it; it remembers a bounded number of hosts.
class Pacer {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Pacer(std::chrono::milliseconds interval, std::size_t max_hosts = 4096)
      : interval_(interval), max_hosts_(max_hosts) {}
  Clock::duration reserve(const std::string& host, Clock::time_point now);
  // The same, but only when the wait would be at most `bound`: nullopt books nothing.
  std::optional<Clock::duration> reserve_within(const std::string& key, Clock::time_point now,
                                                Clock::duration bound);
  // How long until the key's next free slot.
  Clock::duration wait(const std::string& key, Clock::time_point now) const;

 private:
  std::chrono::milliseconds interval_;
  std::size_t max_hosts_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Clock::time_point> next_;
};

// While one lives on a thread, the resolution that thread runs can be given up (its client
// left, the server stops): NetUpstream's fetches are abandoned and its pauses end.
class Abandonment {
 public:
  explicit Abandonment(std::function<bool()> given_up);
  ~Abandonment();
  Abandonment(const Abandonment&) = delete;
  Abandonment& operator=(const Abandonment&) = delete;
  static bool now();  // whether the current thread's resolution was given up

 private:
  std::function<bool()> given_up_;
  const std::function<bool()>* outer_;
};

class NetUpstream : public Upstream {
 public:
  explicit NetUpstream(UpstreamOptions options);
  // Fills in what the request left at its default (time-outs, the CA file, the body bound
  // unless a sink takes the body), then fetches. Pacing is the scheduler's, per resolution.
  net::Response fetch(net::Request request) override;
  void pause(std::chrono::milliseconds interval) override;
  const UpstreamOptions& options() const { return options_; }

 private:
  UpstreamOptions options_;
};

// Resolved works, each kept once under its site and id (Work::id) and found by any link it was
// resolved from: a second link to the same work (a query variation, another link form) joins the
// first's entry, and a later put under the same id replaces the work and keeps every link. A
// work without an id is kept under its link alone. Least recently used out first, bounded by
// works and by bytes (a padded link or a long title costs what it weighs; links count too, at
// most `max_links` per work, the oldest dropped first). Only successes are kept, and for less
// time than the sites' signed addresses stay good.
class ResolveCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t default_max_bytes = std::size_t{16} << 20;
  static constexpr std::size_t max_links = 16;
  ResolveCache(std::size_t capacity, std::chrono::seconds ttl, std::size_t max_bytes = default_max_bytes)
      : capacity_(capacity), ttl_(ttl), max_bytes_(max_bytes) {}
  // `site` is the extractor's service path.
  std::optional<Work> get(std::string_view site, std::string_view link, Clock::time_point now);
  std::optional<Work> get_work(std::string_view site, std::string_view id, Clock::time_point now);
  void put(std::string_view site, std::string_view link, const Work& work, Clock::time_point now);
  // One opaque key, no site: kept by the key alone whatever the work's id.
  std::optional<Work> get(const std::string& key, Clock::time_point now);
  void put(const std::string& key, const Work& work, Clock::time_point now);
  std::size_t size() const;   // works kept
  std::size_t bytes() const;  // what the kept works and their links weigh, as counted against the bound

 private:
  struct Entry {
    std::string id_key;              // empty: a work without an id
    std::vector<std::string> links;  // keys of the links that led here, oldest first
    Work work;
    Clock::time_point expires;
    std::size_t bytes;
  };
  using Entries = std::list<Entry>;
  std::optional<Work> find(const std::string& key, Clock::time_point now);
  void store(std::string link_key, std::string id_key, const Work& work, Clock::time_point now);
  void unlink(const std::string& link_key);
  void weigh(Entry& entry);
  void erase(Entries::iterator entry);
  std::size_t capacity_;
  std::chrono::seconds ttl_;
  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
  mutable std::mutex mutex_;
  Entries entries_;                                           // front: most recently used
  std::unordered_map<std::string, Entries::iterator> index_;  // id keys and link keys
};

}  // namespace service
