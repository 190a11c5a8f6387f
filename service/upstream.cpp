#include "service/upstream.h"

#include <thread>

#include "service/registry.h"

namespace service {

namespace {

std::size_t weight(const Media& media) {
  std::size_t bytes = media.url.size();
  for (const net::Header& header : media.headers)
    bytes += header.name.size() + header.value.size();
  return bytes;
}

std::size_t weight(const std::string& key, const Work& work) {
  std::size_t bytes = sizeof(Work) + key.size() + work.id.size() + work.title.size() + work.author.size() +
                      work.route.size() + work.notice.size() + weight(work.cover) + weight(work.music);
  for (const auto* list : {&work.videos, &work.images}) {
    for (const Media& media : *list)
      bytes += sizeof(Media) + weight(media);
  }
  return bytes;
}

}  // namespace

Pacer::Clock::duration Pacer::reserve(const std::string& host, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (next_.size() >= max_hosts_ && !next_.contains(host)) {
    // Hosts whose slot has passed owe nothing; forget them before the table grows.
    std::erase_if(next_, [now](const auto& entry) { return entry.second <= now; });
    if (next_.size() >= max_hosts_) next_.clear();
  }
  Clock::time_point& next = next_[host];
  const Clock::time_point slot = std::max(now, next);
  next = slot + interval_;
  return slot - now;
}

std::optional<Pacer::Clock::duration> Pacer::reserve_within(const std::string& key, Clock::time_point now,
                                                            Clock::duration bound) {
  std::lock_guard lock(mutex_);
  const auto found = next_.find(key);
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
  const net::Request defaults;
  if (request.connect_timeout_ms == defaults.connect_timeout_ms)
    request.connect_timeout_ms = options_.connect_timeout_ms;
  if (request.idle_timeout_ms == defaults.idle_timeout_ms) request.idle_timeout_ms = options_.idle_timeout_ms;
  if (request.total_timeout_ms == 0 && !request.sink) request.total_timeout_ms = options_.total_timeout_ms;
  if (request.ca_file.empty()) request.ca_file = options_.ca_file;
  if (request.body_limit == 0 && !request.sink) request.body_limit = options_.body_limit;
  if (!request.abandoned) request.abandoned = [] { return Abandonment::now(); };
  if (!request.policy) request.policy = options_.policy;
  return net::fetch(request);
}

void NetUpstream::pause(std::chrono::milliseconds interval) {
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

std::optional<Work> ResolveCache::get(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto found = index_.find(key);
  if (found == index_.end()) return std::nullopt;
  if (found->second->expires <= now) {
    erase(found->second);
    return std::nullopt;
  }
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->work;
}

void ResolveCache::put(const std::string& key, const Work& work, Clock::time_point now) {
  if (capacity_ == 0) return;
  const std::size_t bytes = weight(key, work);
  if (bytes > max_bytes_) return;
  std::lock_guard lock(mutex_);
  if (const auto found = index_.find(key); found != index_.end()) erase(found->second);
  entries_.push_front(Entry{key, work, now + ttl_, bytes});
  index_[key] = entries_.begin();
  bytes_ += bytes;
  while (entries_.size() > capacity_ || bytes_ > max_bytes_)
    erase(std::prev(entries_.end()));
}

void ResolveCache::erase(std::list<Entry>::iterator entry) {
  bytes_ -= entry->bytes;
  index_.erase(entry->key);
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
