#include "tools/standin/standin_server.h"

#include <atomic>
#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "net/text.h"
#include "resolve/hosts.h"
#include "tools/standin/gzip.h"
#include "tools/standin/head_keeping_server.h"
#include "tools/standin/request_record.h"

namespace standin {
namespace {

namespace hosts = resolve::hosts;

// Largest piece written per provider call when no trickle fault sets a size.
constexpr std::size_t kPieceSize = 64 * 1024;

// Error messages of refused requests, UTF-8.
constexpr std::string_view kSignatureError = "签名错误";
// Sent with code 401 when the signature passes but the session cookies do not.
constexpr std::string_view kSessionExpired = "会话已过期";
// Sent with code 403 for every other refusal.
constexpr std::string_view kIllegalRequest = "非法请求";

// The body of an answer: bytes held, or the video pattern generated as it is sent.
struct Payload {
  // Used only when pattern_size is empty.
  std::string bytes{};
  // When set, the body is this many bytes of the video pattern, made piece by piece on demand.
  std::optional<std::size_t> pattern_size{};

  // The value handed to httplib as the body's total length.
  std::size_t size() const { return pattern_size.value_or(bytes.size()); }
  std::string slice(std::size_t offset, std::size_t length) const {
    // A pattern slice at `offset` equals the bytes at that offset of the whole pattern, so pieces
    // sent in order join into pattern_bytes(size).
    return pattern_size ? pattern_bytes(length, offset) : bytes.substr(offset, length);
  }
};

// N of "bytes=N-" (any later end is ignored: the rest is sent); none for another shape.
std::optional<std::size_t> range_from(std::string_view value) {
  // Example: "bytes=100-200" gives 100; "bytes=-500" and "bytes=100" give none, since neither has
  // digits followed by '-'.
  constexpr std::string_view unit = "bytes=";
  if (!value.starts_with(unit)) return std::nullopt;
  value.remove_prefix(unit.size());
  std::size_t first = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), first);
  if (error != std::errc() || end == value.data() + value.size() || *end != '-') return std::nullopt;
  return first;
}

// Defaults make a plain-text 200 answer.
struct Answer {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers{};
  Payload payload{};
};

Answer text_answer(int status, std::string text) {
  return {.status = status, .payload = {.bytes = std::move(text)}};
}

// `bytes` comes from set_media and `size` from set_video_size; an entry has at most one of them.
struct MediaItem {
  std::optional<std::string> bytes{};
  std::optional<std::size_t> size{};
  std::string content_type{};
};

// Each character is drawn uniformly from `alphabet`, which must not be empty.
std::string random_text(std::mt19937_64& random, std::string_view alphabet, int length) {
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string out;
  for (int i = 0; i < length; ++i)
    out.push_back(alphabet[pick(random)]);
  return out;
}

// Any ".." piece refuses the path, e.g. "/video/../x" is false, so the file looked up cannot climb
// out of media_dir that way.
bool is_safe_relative(std::string_view path) {
  for (const auto& piece : net::split(path, "/")) {
    if (piece == "..") return false;
  }
  return true;
}

// None when the path is not a regular file or cannot be opened; otherwise the whole file, byte for
// byte.
std::optional<std::string> read_file(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

struct StandinServer::Impl {
  // The configuration lives apart from the server so it can be set before start() and
  // survives a restart.
  mutable std::mutex mutex;
  // Keyed by service path; std::less<> lets string_view keys look up without building a string.
  std::map<std::string, SiteReply, std::less<>> replies;
  std::map<std::string, MediaItem, std::less<>> media;
  // Pattern length for video paths that have no entry of their own.
  std::size_t default_video_size = kDefaultVideoSize;
  std::filesystem::path media_dir;
  std::map<std::string, std::string, std::less<>> publisher_files;
  // A key with a host is checked before the host-less one for the same path.
  std::map<std::string, Fault, std::less<>> faults;  // "host path" or " path"
  std::optional<Fault> global_fault;
  std::vector<RecordedRequest> recorded;
  // Made once at construction and never changed, so reading them needs no lock.
  std::vector<Cookie> front_cookies;
  Cookie reply_cookie;

  // Present only while running; `port` is 0 whenever it is absent.
  std::unique_ptr<HeadKeepingServer> server;
  std::thread thread;
  std::atomic<int> port{0};

  Impl() {
    // Seeded from random_device, so each instance hands out different cookie values.
    std::mt19937_64 random(std::random_device{}());
    const std::string_view lower_digits = "abcdefghijklmnopqrstuvwxyz0123456789";
    const std::string_view hex = "0123456789abcdef";
    front_cookies = {
        {.name = "PHPSESSID", .value = random_text(random, lower_digits, 26), .attributes = "; path=/"},
        {.name = "parse_token",
         .value = random_text(random, hex, 32),
         .attributes = "; expires=Fri, 31-Dec-2037 23:59:59 GMT; Max-Age=315360000; path=/; HttpOnly"},
    };
    reply_cookie = {.name = "SERVERID",
                    .value = random_text(random, hex, 32) + "|" + random_text(random, "0123456789", 10),
                    .attributes = "; Path=/"};
    reset_publisher_files();
  }

  void reset_publisher_files() {
    // Puts back the default version and download-address files.
    publisher_files[std::string(kVersionPath)] = std::string(kDefaultVersion);
    publisher_files[std::string(kDownloadAddressPath)] = std::string(kDefaultDownloadAddress);
  }

  SiteReply reply_for(const ServiceSite& site) const {
    // Returns a copy made under the lock, or the site's default reply when none is set.
    std::lock_guard lock(mutex);
    auto found = replies.find(site.path);
    return found == replies.end() ? default_reply(site) : found->second;
  }

  // The fault for this request; one given a number of times is used up by it.
  Fault fault_for(const std::string& host, const std::string& path) {
    std::lock_guard lock(mutex);
    // Once used up, a fault leaves only its ignore_range behind: a server that ignores ranges
    // keeps doing so after a cut it made once.
    const auto take = [](Fault& fault, const auto& clear) {
      // The copy comes before the decrement, so this request gets the fault in full even when it
      // is the last use; `times` 0 never counts down and stays for good.
      Fault taken = fault;
      if (fault.times > 0 && --fault.times == 0) {
        if (fault.ignore_range) {
          fault = Fault{.ignore_range = true};
        } else {
          clear();
        }
      }
      return taken;
    };
    // Lookup order: host and path, then path alone, then the global fault. Example: a fault with
    // times 2 is used by two requests, then removed.
    if (auto found = faults.find(host + " " + path); found != faults.end())
      return take(found->second, [&] { faults.erase(found); });
    if (auto found = faults.find(" " + path); found != faults.end())
      return take(found->second, [&] { faults.erase(found); });
    if (global_fault) return take(*global_fault, [&] { global_fault.reset(); });
    return {};
  }

  // A media answer to a Range request. httplib itself cuts a body of known length to the range
  // the request names and adds its Content-Range; here only the status is set, or the range is
  // taken out of the request when it is not to be honoured.
  static void apply_range(const httplib::Request& req, const RecordedRequest& request, const Fault& fault,
                          Answer& answer) {
    // No Range header parsed by httplib: the whole body goes out with the status as it stands.
    if (req.ranges.empty()) return;
    // The request object is httplib's own, non-const; only its handler view is const.
    auto& ranges = const_cast<httplib::Request&>(req).ranges;
    const auto first = range_from(request.header("Range"));
    // Error answers, an ignore_range fault and range shapes other than "bytes=N-" all clear the
    // ranges, so httplib sends the whole body.
    if (answer.status != 200 || fault.ignore_range || !first) {
      ranges.clear();
      return;
    }
    const std::size_t whole = answer.payload.size();
    if (*first >= whole) {
      ranges.clear();
      answer = text_answer(416, "Range Not Satisfiable");
      answer.headers.emplace_back("Content-Range", "bytes */" + std::to_string(whole));
      return;
    }
    // httplib cuts the body to the range and adds Content-Range itself.
    answer.status = 206;
  }

  std::vector<std::string> required_cookies() const {
    // Each front cookie's pair() text, the form check_service_request looks for.
    std::vector<std::string> pairs;
    for (const auto& cookie : front_cookies)
      pairs.push_back(cookie.pair());
    return pairs;
  }

  Answer front_page(const RecordedRequest& request) const {
    // Only "/" exists on the front host; its reply sets the session cookies that service() then
    // requires.
    if (request.path != "/") return text_answer(404, "Not Found");
    Answer answer{.content_type = "text/html; charset=UTF-8",
                  .payload = {.bytes = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>"
                                       "视频解析"
                                       "</title></head><body></body></html>"}};
    for (const auto& cookie : front_cookies)
      answer.headers.emplace_back("Set-Cookie", cookie.set_cookie());
    return answer;
  }

  Answer service(RecordedRequest& request, const Fault& fault, std::size_t unread) const {
    auto site = find_service_site(request.path);
    if (!site) return text_answer(404, "Not Found");
    // Checked in order: unknown path 404, wrong method 405, then the request check.
    if (request.method != "POST") return text_answer(405, "Method Not Allowed");
    auto required = required_cookies();
    // The verdict is stored on the record, so the logged copy shows why a request was refused.
    request.verdict = check_service_request({.header_lines = &request.header_lines,
                                             .body = request.body,
                                             .unread_after_body = unread,
                                             .required_cookies = &required});
    const auto& verdict = *request.verdict;
    std::string json;
    // Refusal messages follow the order: signature first, then cookies, then anything else.
    if (verdict.accepted()) {
      auto reply = reply_for(*site);
      json = reply.raw_body ? *reply.raw_body : reply_json(site->shape, reply);
    } else if (!verdict.signature_ok) {
      json = error_json(400, kSignatureError);
    } else if (!verdict.cookies_ok) {
      json = error_json(401, kSessionExpired);
    } else {
      json = error_json(403, kIllegalRequest);
    }
    // Applies to accepted and refused requests alike.
    if (fault.not_json) json = not_json_body();
    Answer answer{.content_type = "application/json; charset=utf-8"};
    answer.headers.emplace_back("Set-Cookie", reply_cookie.set_cookie());
    // The reply cookie is always set; the body is gzipped unless the fault asks for it plain.
    if (fault.uncompressed) {
      answer.payload.bytes = std::move(json);
    } else {
      answer.headers.emplace_back("Content-Encoding", "gzip");
      answer.payload.bytes = gzip_compress(json);
    }
    return answer;
  }

  Answer media_file(const RecordedRequest& request) const {
    MediaItem item;
    std::size_t video_size = 0;
    std::filesystem::path dir;
    {
      // Only copies are taken under the lock; reading a file from disk happens after it is
      // released.
      std::lock_guard lock(mutex);
      if (auto found = media.find(request.path); found != media.end()) item = found->second;
      video_size = default_video_size;
      dir = media_dir;
    }
    // The directory is consulted only for paths with no configured entry.
    if (!item.bytes && !item.size && !dir.empty() && is_safe_relative(request.path)) {
      item.bytes = read_file(dir / std::filesystem::path(request.path).relative_path());
    }
    // Order: configured or file bytes, then a pattern video, then the default cover, then 404.
    if (item.bytes) {
      auto type = item.content_type.empty() ? sniff_content_type(*item.bytes) : item.content_type;
      return {.content_type = type, .payload = {.bytes = *item.bytes}};
    }
    bool video = net::find_text(request.path, "/video/") == 1;
    if (item.size || video) {
      return {.content_type = item.content_type.empty() ? "video/mp4" : item.content_type,
              .payload = {.pattern_size = item.size.value_or(video_size)}};
    }
    if (net::find_text(request.path, "/cover/") == 1) {
      return {.content_type = "image/png", .payload = {.bytes = default_cover_png()}};
    }
    return text_answer(404, "Not Found");
  }

  Answer publisher_file(const RecordedRequest& request) const {
    // Files are exact-path matches; the two defaults come from reset_publisher_files().
    std::lock_guard lock(mutex);
    auto found = publisher_files.find(request.path);
    if (found == publisher_files.end()) return text_answer(404, "Not Found");
    return {.content_type = "text/plain", .payload = {.bytes = found->second}};
  }

  Answer route(RecordedRequest& request, const Fault& fault, std::size_t unread) const {
    // Hosts are compared exactly; any other host gets 404.
    if (request.host == hosts::kFrontEndHost) return front_page(request);
    if (request.host == hosts::kApiHost) return service(request, fault, unread);
    if (request.host == kMediaHost) return media_file(request);
    if (request.host == hosts::kPublisherHost) return publisher_file(request);
    return text_answer(404, "Unknown host");
  }

  // `body` is what arrived of the request body; `body_whole` says whether all that was
  // announced did.
  void handle(const httplib::Request& req, httplib::Response& res, std::string_view body, bool body_whole) {
    HeadKeepingServer& srv = *server;
    // The head comes from the connection's capturing stream, so the record keeps the header lines
    // as they arrived.
    auto request = make_record({.method = req.method,
                                .target = req.target,
                                .decoded_path = req.path,
                                .version = req.version,
                                .head = srv.current_head(),
                                .body = body});
    auto fault = fault_for(request.host, request.path);
    // The connection cannot carry another request after a body that fell short.
    if (!body_whole) res.set_header("Connection", "close");
    // current_unread() first buffers what has already come in behind this request, so extra bytes
    // after the body count against it.
    auto answer = route(request, fault, srv.current_unread());
    {
      std::lock_guard lock(mutex);
      // Logged after routing, so the record carries the verdict service() stored.
      recorded.push_back(request);
    }
    if (fault.stall) {
      // Holds the request until shutdown or until the client leaves; 503 is set for whatever may
      // still be written.
      srv.pause(std::chrono::milliseconds(-1));
      res.status = 503;
      return;
    }
    if (fault.delay.count() > 0) srv.pause(fault.delay);
    // Replaces the routed answer, but the request has still been checked and logged.
    if (fault.status) answer = text_answer(fault.status, "status " + std::to_string(fault.status));
    // Ranges are handled only for media; other hosts keep httplib's own handling.
    if (request.host == kMediaHost) apply_range(req, request, fault, answer);
    send(std::move(answer), fault, res);
  }

  void send(Answer answer, const Fault& fault, httplib::Response& res) const {
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers)
      res.set_header(name, value);
    std::size_t total = answer.payload.size();
    // An empty body gets status and headers only, with no provider.
    if (total == 0) return;
    // A provider keeps httplib from compressing on its own, and lets the body be cut or slowed.
    auto payload = std::make_shared<const Payload>(std::move(answer.payload));
    // httplib asks for the bytes of a range at their offsets in the whole body.
    std::size_t limit = std::min(total, fault.cut_after.value_or(total));
    // trickle_bytes 0 means pieces of kPieceSize.
    std::size_t piece = fault.trickle_bytes ? fault.trickle_bytes : kPieceSize;
    auto pause = fault.trickle_pause;
    HeadKeepingServer* srv = server.get();
    res.set_content_provider(
        total, answer.content_type,
        [payload, limit, piece, pause, srv](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          if (offset >= limit) return false;  // cut short: httplib closes the connection
          // Example: piece 65536, length 1000, 200 left before the limit: 200 bytes go out.
          std::size_t n = std::min({piece, length, limit - offset});
          auto chunk = payload->slice(offset, n);
          if (!sink.write(chunk.data(), chunk.size())) return false;
          // No pause after the last piece; a pause cut short by shutdown or a departed client ends
          // the body.
          if (pause.count() > 0 && offset + n < limit) return srv->pause(pause);
          return true;
        });
  }
};

StandinServer::StandinServer() : impl_(std::make_unique<Impl>()) {}

StandinServer::~StandinServer() {
  // Harmless when not running, since stop() returns at once without a server.
  stop();
}

void StandinServer::start(int port) {
  // A second start without stop() throws rather than binding again.
  if (impl_->server) throw std::logic_error("the stand-in is already running");
  auto server = std::make_unique<HeadKeepingServer>();
  // For methods whose bodies httplib reads itself; the body always counts as whole.
  auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->handle(req, res, req.body, true);
  };
  // Bodies are read here rather than by httplib, so a body shorter than its Content-Length is
  // still recorded (and refused) instead of vanishing into httplib's own 400.
  auto body_handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader& reader) {
    std::string body;
    // False when the reader stops before the announced length has arrived.
    bool whole = reader([&body](const char* data, std::size_t size) {
      body.append(data, size);
      return true;
    });
    impl->handle(req, res, body, whole);
  };
  // ".*" routes every path to handle(), which does its own dispatch.
  server->Get(".*", handler);
  server->Post(".*", body_handler);
  server->Put(".*", body_handler);
  server->Patch(".*", body_handler);
  server->Delete(".*", handler);
  server->Options(".*", handler);
  int bound = port;
  // Port 0 lets the system pick a free port; port() reports the one bound.
  if (port == 0) {
    bound = server->bind_to_any_port("127.0.0.1");
  } else if (!server->bind_to_port("127.0.0.1", port)) {
    bound = -1;
  }
  // On failure the unbound server is dropped, so start() may be tried again.
  if (bound <= 0) throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(port));
  impl_->server = std::move(server);
  impl_->port = bound;
  // listen_after_bind runs the accept loop until shutdown() stops it.
  impl_->thread = std::thread([srv = impl_->server.get()] { srv->listen_after_bind(); });
  // httplib's stop() does nothing until the accept loop runs, so wait for it here.
  while (!impl_->server->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void StandinServer::stop() {
  if (!impl_->server) return;
  // shutdown() wakes paused handlers first, so the join does not wait on clients.
  impl_->server->shutdown();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->server.reset();
  impl_->port = 0;
}

bool StandinServer::running() const {
  // True between a successful start() and stop(), since port is nonzero only then.
  return impl_->port != 0;
}

int StandinServer::port() const {
  return impl_->port;
}

std::string StandinServer::proxy_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void StandinServer::set_reply(std::string_view service_path, SiteReply reply) {
  // The path is stored as given; only paths in kServiceSites are ever looked up.
  std::lock_guard lock(impl_->mutex);
  impl_->replies[std::string(service_path)] = std::move(reply);
}

SiteReply StandinServer::reply(std::string_view service_path) const {
  auto site = find_service_site(service_path);
  // An unknown path gives an empty SiteReply rather than a default.
  if (!site) return {};
  return impl_->reply_for(*site);
}

void StandinServer::reset_replies() {
  std::lock_guard lock(impl_->mutex);
  impl_->replies.clear();
}

std::vector<Cookie> StandinServer::front_cookies() const {
  return impl_->front_cookies;
}

Cookie StandinServer::reply_cookie() const {
  return impl_->reply_cookie;
}

void StandinServer::set_media(std::string_view path, std::string bytes, std::string content_type) {
  std::lock_guard lock(impl_->mutex);
  // Replaces any video size set for this path.
  impl_->media[std::string(path)] = {.bytes = std::move(bytes), .content_type = std::move(content_type)};
}

void StandinServer::set_video_size(std::string_view path, std::size_t size) {
  std::lock_guard lock(impl_->mutex);
  // Replaces any bytes set for this path, so the path serves the pattern.
  impl_->media[std::string(path)] = {.size = size};
}

void StandinServer::set_default_video_size(std::size_t size) {
  std::lock_guard lock(impl_->mutex);
  impl_->default_video_size = size;
}

void StandinServer::set_media_dir(std::filesystem::path dir) {
  std::lock_guard lock(impl_->mutex);
  impl_->media_dir = std::move(dir);
}

void StandinServer::set_publisher_file(std::string_view path, std::string body) {
  std::lock_guard lock(impl_->mutex);
  impl_->publisher_files[std::string(path)] = std::move(body);
}

void StandinServer::set_fault(std::string_view where, Fault fault) {
  std::string key;
  // A full URL keys on its host and path; anything else keys on the path alone, for any host.
  if (net::find_text(where, "http://", 1, true) == 1) {
    auto record = make_record({.target = where, .decoded_path = where});
    key = record.host + " " + record.path;
  } else {
    key = " " + std::string(where);
  }
  std::lock_guard lock(impl_->mutex);
  impl_->faults[key] = fault;
}

void StandinServer::set_global_fault(Fault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->global_fault = fault;
}

void StandinServer::clear_faults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
  impl_->global_fault.reset();
}

std::vector<RecordedRequest> StandinServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  // A copy, so callers can read it while the server keeps logging.
  return impl_->recorded;
}

std::vector<RecordedRequest> StandinServer::requests_to(std::string_view host, std::string_view path) const {
  std::vector<RecordedRequest> out;
  for (auto& request : requests()) {
    // An empty path matches every request to the host.
    if (request.host == host && (path.empty() || request.path == path)) out.push_back(std::move(request));
  }
  return out;
}

void StandinServer::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

}  // namespace standin
