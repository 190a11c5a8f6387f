#pragma once
// What a site extractor is: a link in, a work or a classified failure out.
//
// The service finds the link in the pasted text, picks the extractor whose domains match its
// host, and calls resolve with an Upstream that carries the service's outbound settings (proxy,
// CA file, time-outs, body bound, pacing). Extractors hold no state between calls and are called
// from several threads at once.

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "net/fetch.h"

namespace service {

// One row of the error table: the code and Chinese message a reply carries.
enum class ErrorKind {
  bad_request,           // malformed form, bad signature, no live session cookie
  unsupported_link,      // no link in the text, or a link of another site, or not a work
  work_unavailable,      // deleted, private, gone
  risk_control,          // captcha, rate limit, login wall, bot check
  upstream_changed,      // the reply arrived but the expected fields are missing
  upstream_unreachable,  // DNS, connect, TLS, time-out, 5xx
  internal,              // a fault of the service itself
};

struct Error {
  ErrorKind kind = ErrorKind::internal;
  // English, for logs and the JSON API's "detail": the route and the kind of failure; never shown
  // as the msg, and never a network library's own words (they may name the operator's proxy).
  std::string detail{};
  // The same with those words, for the log alone; empty when there are none.
  std::string log_detail{};
  int retry_after_s = 0;  // with risk_control: when to try again
};

// An address and the headers its host insists on (Referer, User-Agent); empty when none.
struct Media {
  std::string url{};
  std::vector<net::Header> headers{};
};

struct Work {
  // The site's own id of the work (digits for most sites), so that the same work reached by
  // different links is known as one; empty when the site's reply names none.
  std::string id{};
  std::string title{};
  Media cover{};
  std::vector<Media> videos{};  // watermark-free, best first
  std::vector<Media> images{};  // an image post: pictures in order, videos empty
  Media music{};
  std::string author{};
  std::string route{};  // which route answered, for logs and the live check
  // Chinese text the reply's message adds when the work is not quite what was asked for (an
  // address that may still carry the watermark); empty when all is well.
  std::string notice{};
};

using Outcome = std::variant<Work, Error>;

// The service's outbound side as an extractor sees it. fetch fills in what the caller left at its
// default: the CA file, time-outs, the 8 MiB body bound, the proxy from the environment; it paces
// requests per host.
class Upstream {
 public:
  virtual ~Upstream() = default;
  virtual net::Response fetch(net::Request request) = 0;
  // A site's own pause before it is asked again (its reply lacked the data, or it asked to slow
  // down); the time between requests to a host is fetch's pacing, not this.
  virtual void pause(std::chrono::milliseconds interval) { std::this_thread::sleep_for(interval); }
};

class Extractor {
 public:
  virtual ~Extractor() = default;
  // The site's service path, e.g. "/video/douyin"; the registry's key.
  virtual std::string_view service_path() const = 0;
  // Registered domains; a host matches when it equals one or ends with "." + one.
  virtual std::span<const std::string_view> domains() const = 0;
  // The other domains its routes and addresses reach (media and picture CDNs, API hosts on
  // another domain), matched as `domains` are: with them, the service's outbound policy.
  virtual std::span<const std::string_view> media_domains() const { return {}; }
  // `link` is one URL, already cut out of the share text.
  virtual Outcome resolve(std::string_view link, Upstream& upstream) const = 0;
  // The Work::id resolve would give for `link`, when the link names it plainly (a long page
  // address) so that no request is needed; empty otherwise (a short link, a link of no work).
  virtual std::string work_id_of(std::string_view /*link*/) const { return {}; }
};

}  // namespace service
