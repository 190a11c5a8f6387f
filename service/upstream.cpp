/*
 * Implements the service's outbound helpers: a pacer that books per-key slots `interval_` apart, a
 * thread-local abandonment hook that fetches and pauses consult, NetUpstream, and ResolveCache.
 * NetUpstream fills unset request fields from UpstreamOptions and then calls net::fetch. The cache
 * keeps works in a most-recent-first list, with one index map from link keys and id keys to list
 * iterators. store() reuses the entry found by id, detaches the link from any other entry,
 * reweighs the entry, and evicts from the back. Every public Pacer and cache method takes the
 * mutex; the private cache helpers run under it.
 */
#include "service/upstream.h"

#include <algorithm>
#include <thread>

#include "service/limits.h"
#include "service/registry.h"

namespace service {

namespace {

// Counts only the strings a Media owns (its url and each header's name and value); callers add
// sizeof(Media) where the Media is not already inside the Work.
std::size_t weight(const Media& media) {
  std::size_t bytes = media.url.size();
  for (const net::Header& header : media.headers)
    bytes += header.name.size() + header.value.size();
  return bytes;
}

// sizeof(Work) covers the embedded cover and music, so only their strings are added; each video or
// image adds its own sizeof(Media) plus its strings.
std::size_t weight(const Work& work) {
  std::size_t bytes = sizeof(Work) + work.id.size() + work.title.size() + work.author.size() +
                      work.route.size() + work.notice.size() + weight(work.cover) + weight(work.music);
  for (const auto* list : {&work.videos, &work.images}) {
    for (const Media& media : *list)
      bytes += sizeof(Media) + weight(media);
  }
  return bytes;
}

// Keys of the index: a link (with no site: an opaque key), a work by its id. A service path
// holds no space.
std::string link_key(std::string_view site, std::string_view link) {
  // The "L" and "W" prefixes keep a link and an id with equal text apart in the shared index. For
  // example, site "/video/x" and link "abc" give "L/video/x abc".
  return "L" + std::string(site) + " " + std::string(link);
}

std::string id_key(std::string_view site, std::string_view id) {
  return "W" + std::string(site) + " " + std::string(id);
}

// A key costs its text twice (the entry's copy and the index's) and the index's node.
std::size_t key_weight(const std::string& key) {
  // For example, with a 32-byte std::string and 8-byte pointers, a 10-character key weighs
  // 2*(32+10)+4*8 = 116.
  return 2 * (sizeof(std::string) + key.size()) + 4 * sizeof(void*);
}

}  // namespace

Pacer::Clock::duration Pacer::reserve(const std::string& host, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Pruning happens only when the table is full and the host is new. If every booking is still
  // pending, the whole table is dropped, which forgets those hosts' pacing.
  if (next_.size() >= max_hosts_ && !next_.contains(host)) {
    // Hosts whose slot has passed owe nothing; forget them before the table grows.
    std::erase_if(next_, [now](const auto& entry) { return entry.second <= now; });
    if (next_.size() >= max_hosts_) next_.clear();
  }
  Clock::time_point& next = next_[host];
  // A new host's default time_point is in the past, so it gets `now` and waits zero. Example:
  // interval 200ms and next = now+50ms give slot now+50ms, next now+250ms, and a 50ms wait.
  const Clock::time_point slot = std::max(now, next);
  next = slot + interval_;
  return slot - now;
}

std::optional<Pacer::Clock::duration> Pacer::reserve_within(const std::string& key, Clock::time_point now,
                                                            Clock::duration bound) {
  std::lock_guard lock(mutex_);
  const auto found = next_.find(key);
  // The refusal is checked before any pruning, so nullopt changes nothing; only a known key can be
  // refused.
  if (found != next_.end() && found->second - now > bound) return std::nullopt;
  if (next_.size() >= max_hosts_ && found == next_.end()) {
    std::erase_if(next_, [now](const auto& entry) { return entry.second <= now; });
    if (next_.size() >= max_hosts_) next_.clear();
  }
  Clock::time_point& next = next_[key];
  const Clock::time_point slot = std::max(now, next);
  next = slot + interval_;
  return slot - now;
}

Pacer::Clock::duration Pacer::wait(const std::string& key, Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  const auto found = next_.find(key);
  return found == next_.end() || found->second <= now ? Clock::duration::zero() : found->second - now;
}

namespace {
// The innermost live Abandonment's function on this thread; null when none lives.
thread_local const std::function<bool()>* t_given_up = nullptr;
}  // namespace

Abandonment::Abandonment(std::function<bool()> given_up)
    : given_up_(std::move(given_up)), outer_(t_given_up) {
  t_given_up = &given_up_;
}

Abandonment::~Abandonment() {
  t_given_up = outer_;
}

bool Abandonment::now() {
  return t_given_up && *t_given_up && (*t_given_up)();
}

NetUpstream::NetUpstream(UpstreamOptions options) : options_(std::move(options)) {}

net::Response NetUpstream::fetch(net::Request request) {
  // A default Request supplies the values to compare with, so a timeout the caller set equal to
  // the default is still replaced by the options'.
  const net::Request defaults;
  if (request.connect_timeout_ms == defaults.connect_timeout_ms)
    request.connect_timeout_ms = options_.connect_timeout_ms;
  if (request.idle_timeout_ms == defaults.idle_timeout_ms) request.idle_timeout_ms = options_.idle_timeout_ms;
  // With a sink, the total time and body limit are left as given, since the sink takes the body.
  if (request.total_timeout_ms == 0 && !request.sink) request.total_timeout_ms = options_.total_timeout_ms;
  if (request.ca_file.empty()) request.ca_file = options_.ca_file;
  if (request.body_limit == 0 && !request.sink) request.body_limit = options_.body_limit;
  // The lambda reads the thread-local when it is called, so it sees the Abandonment of the calling
  // thread.
  if (!request.abandoned) request.abandoned = [] { return Abandonment::now(); };
  if (!request.policy) request.policy = options_.policy;
  return net::fetch(request);
}

void NetUpstream::pause(std::chrono::milliseconds interval) {
  // A configured pause replaces the sleep entirely and does not look at abandonment.
  if (options_.pause) return options_.pause(interval);
  // In short steps, so a job given up stops waiting.
  const auto until = std::chrono::steady_clock::now() + interval;
  while (!Abandonment::now()) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
  }
}

std::optional<Work> ResolveCache::get(std::string_view site, std::string_view link, Clock::time_point now) {
  return find(link_key(site, link), now);
}

std::optional<Work> ResolveCache::get_work(std::string_view site, std::string_view id,
                                           Clock::time_point now) {
  if (id.empty()) return std::nullopt;
  return find(id_key(site, id), now);
}

std::optional<Work> ResolveCache::get(const std::string& key, Clock::time_point now) {
  // An opaque key is a link key with an empty site, which matches put(key, ...).
  return get(std::string_view(), key, now);
}

void ResolveCache::put(std::string_view site, std::string_view link, const Work& work,
                       Clock::time_point now) {
  // A work without an id gets an empty id key, so only this link will find it.
  store(link_key(site, link), work.id.empty() ? std::string() : id_key(site, work.id), work, now);
}

void ResolveCache::put(const std::string& key, const Work& work, Clock::time_point now) {
  store(link_key({}, key), {}, work, now);
}

std::optional<Work> ResolveCache::find(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto found = index_.find(key);
  if (found == index_.end()) return std::nullopt;
  // An expired entry is erased on lookup, together with all of its keys.
  if (found->second->expires <= now) {
    erase(found->second);
    return std::nullopt;
  }
  // splice moves the entry to the front without invalidating the iterators held in the index.
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->work;
}

void ResolveCache::store(std::string link, std::string id, const Work& work, Clock::time_point now) {
  if (capacity_ == 0) return;
  std::lock_guard lock(mutex_);
  auto entry = entries_.end();
  if (!id.empty()) {
    // A known id reuses its entry, so this link joins the links already kept there.
    if (const auto found = index_.find(id); found != index_.end()) entry = found->second;
  }
  // The link may have led to another work before (or to this one without its id).
  if (const auto found = index_.find(link); found != index_.end() && found->second != entry) unlink(link);
  if (entry == entries_.end()) {
    // `bytes` starts at 0 so that weigh() subtracts nothing before adding the real weight.
    entries_.push_front(Entry{.id_key = id, .links = {}, .work = work, .expires = now + ttl_, .bytes = 0});
    entry = entries_.begin();
    if (!id.empty()) index_[id] = entry;
  } else {
    entries_.splice(entries_.begin(), entries_, entry);
    entry->work = work;
    entry->expires = now + ttl_;
  }
  if (std::find(entry->links.begin(), entry->links.end(), link) == entry->links.end()) {
    index_[link] = entry;
    entry->links.push_back(std::move(link));
    // Example: a 17th distinct link drops the oldest link from both the list and the index.
    if (entry->links.size() > max_links) {
      index_.erase(entry->links.front());
      entry->links.erase(entry->links.begin());
    }
  }
  weigh(*entry);
  // An entry heavier than the whole bound goes on its own, instead of evicting every other entry
  // first.
  if (entry->bytes > max_bytes_) return erase(entry);
  // Evicts from the back, the least recently used. The new front entry is never reached here:
  // capacity is at least 1 and its bytes fit the bound.
  while (entries_.size() > capacity_ || bytes_ > max_bytes_)
    erase(std::prev(entries_.end()));
}

// A link no longer leads to its entry; an entry no key leads to goes.
void ResolveCache::unlink(const std::string& link) {
  // The link must be in the index; callers check this first.
  const auto found = index_.find(link);
  const Entries::iterator entry = found->second;
  index_.erase(found);
  std::erase(entry->links, link);
  // Without links or an id, nothing can find the entry any more. An entry with an id stays
  // reachable through get_work.
  if (entry->links.empty() && entry->id_key.empty()) return erase(entry);
  weigh(*entry);
}

void ResolveCache::weigh(Entry& entry) {
  // Subtracting the old weight before adding the new keeps `bytes_` equal to the sum over all
  // entries.
  bytes_ -= entry.bytes;
  entry.bytes = weight(entry.work) + (entry.id_key.empty() ? 0 : key_weight(entry.id_key));
  for (const std::string& link : entry.links)
    entry.bytes += key_weight(link);
  bytes_ += entry.bytes;
}

void ResolveCache::erase(Entries::iterator entry) {
  bytes_ -= entry->bytes;
  if (!entry->id_key.empty()) index_.erase(entry->id_key);
  for (const std::string& link : entry->links)
    index_.erase(link);
  entries_.erase(entry);
}

std::size_t ResolveCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t ResolveCache::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace service
