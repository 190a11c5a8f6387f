/*
 * Turns the two parse requests into a Plan: the program's signed form at /video/<site> (gzip JSON)
 * through plan_video, and the plain query through plan_api (JSON). Both check their input, find
 * the link's extractor in the registry and hand plan a finish callback that shapes the reply. plan
 * answers at once from the cache, or returns a Job that the caller later passes to run, which asks
 * the site through ask_site and then calls finish. ask_site fills the cache that cached reads, and
 * publisher gives every reply the base and keys its addresses are built from.
 */
#include "service/service.h"

#include <exception>

#include "service/errors.h"
#include "service/form.h"
#include "service/limits.h"
#include "service/reply.h"

namespace service {
namespace {

constexpr std::string_view kJson = "application/json; charset=utf-8";
constexpr std::string_view kFrontPage = R"(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>vidparse 解析服务</title></head>
<body><h1>vidparse 解析服务</h1>
<p>把短视频的分享链接解析成无水印的视频地址。vidparse 程序通过这里取会话，再向 /video/&lt;网站&gt; 提交签名的请求。</p>
<p>脚本和其他程序请用 <code>GET /api/v1/parse?url=分享文字或链接</code>，返回 JSON。</p>
<p>支持：快手、抖音、火山、美拍、微视、网易云音乐、陌陌、小影、今日头条。</p>
</body></html>
)";

// A Host header we are willing to put into addresses we hand out.
bool plain_host(std::string_view host) {
  // An empty or over-long Host is refused, and publisher then falls back to 127.0.0.1.
  if (host.empty() || host.size() > 255) return false;
  for (const char c : host) {
    // Letters, digits, '.', '-', ':' and brackets admit "host:8080" and "[::1]:8080". A quote,
    // slash or space fails, so it can never reach a handed-out address.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

// Builds the reply's note for the log, e.g. "code=<reply_code> videos=2 route=web". For an error
// it prefers log_detail over the detail the client sees.
std::string describe(const Outcome& outcome) {
  const int code = reply_code(outcome);
  if (const Error* error = std::get_if<Error>(&outcome)) {
    return "code=" + std::to_string(code) + " " + std::string(error_row(error->kind).name) + ": " +
           (error->log_detail.empty() ? error->detail : error->log_detail);
  }
  const Work& work = std::get<Work>(outcome);
  return "code=" + std::to_string(code) + " videos=" + std::to_string(work.videos.size()) +
         (work.route.empty() ? "" : " route=" + work.route);
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing
// past U+10FFFF.
bool valid_utf8(std::string_view text) {
  // A lead byte fixes the length and its payload bits, and each continuation byte adds 6 bits. E4
  // B8 AD gives 0x04, then 0x138, then 0x4E2D, which is accepted. Leads C0, C1 and F5 to FF are
  // refused outright, so a 2-byte form is never overlong.
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // E0 80 80 decodes to 0, which is below 0x800, so it is an overlong form. ED A0 80 decodes to
    // 0xD800, a surrogate. F4 90 80 80 decodes to 0x110000, which is past the range.
    if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (length == 4 && (code < 0x10000 || code > 0x10FFFF))) {
      return false;
    }
    i += length;
  }
  return true;
}

// An error takes its HTTP status from its kind's row in the error table, and a Work takes 200.
int http_status(const Outcome& outcome) {
  if (const Error* error = std::get_if<Error>(&outcome)) return error_row(error->kind).http_status;
  return 200;
}

void add_retry_after(Reply& reply, const Outcome& outcome) {
  const Error* error = std::get_if<Error>(&outcome);
  // Retry-After goes only on risk_control errors that carry a positive wait.
  if (error && error->kind == ErrorKind::risk_control && error->retry_after_s > 0) {
    reply.headers.push_back({"Retry-After", std::to_string(error->retry_after_s)});
  }
}

// The body is gzip-compressed, and Content-Encoding tells the program to inflate it.
Reply program_json(const nlohmann::json& json, int status) {
  return Reply{.status = status,
               .content_type = std::string(kJson),
               .body = gzip_compress(dump_json(json)),
               .headers = {{"Content-Encoding", "gzip"}}};
}

}  // namespace

// keys_ and cache_ are built from options_, the moved-in member, not from the moved-from
// parameter.
Service::Service(Registry registry, std::unique_ptr<Upstream> upstream, ServiceOptions options)
    : registry_(std::move(registry)),
      upstream_(std::move(upstream)),
      options_(std::move(options)),
      keys_(options_.secret),
      cache_(options_.cache_entries, options_.cache_ttl) {}

// Whole seconds since the Unix epoch, used to sign and check session cookies and as the
// Publisher's time.
std::int64_t Service::unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Publisher Service::publisher(std::string_view host) const {
  // The server passes a whole base ("https://v.example.org") when the operator named one.
  const bool base = host.starts_with("http://") || host.starts_with("https://");
  return Publisher{
      .keys = &keys_,
      .base = base ? std::string(host) : "http://" + std::string(plain_host(host) ? host : "127.0.0.1"),
      .relay = options_.relay,
      .now = unix_now()};
}

Reply Service::front_page() const {
  Reply reply{.status = 200, .content_type = "text/html; charset=utf-8", .body = std::string(kFrontPage)};
  // The cookie holds a session value signed with keys_ at this second. Max-Age is
  // kSessionLifetimeS, and HttpOnly keeps page scripts from reading it.
  reply.headers.push_back(
      {"Set-Cookie", std::string(kSessionCookie) + "=" + session_value(keys_, unix_now()) +
                         "; Path=/; Max-Age=" + std::to_string(kSessionLifetimeS) + "; HttpOnly"});
  // no-store keeps any cache from storing this reply with its Set-Cookie and serving the same
  // session to others.
  reply.headers.push_back({"Cache-Control", "no-store"});
  return reply;
}

std::optional<Work> Service::cached(const Extractor& extractor, const std::string& link) {
  const std::string_view site = extractor.service_path();
  const auto now = ResolveCache::Clock::now();
  // The link exactly as resolved before is tried first. An empty id from work_id_of means the link
  // shows none, and the lookup ends in nullopt.
  if (std::optional<Work> work = cache_.get(site, link, now)) return work;
  // Another form of a link already answered (a long page address whose id is plain to read).
  if (const std::string id = extractor.work_id_of(link); !id.empty()) return cache_.get_work(site, id, now);
  return std::nullopt;
}

Outcome Service::ask_site(const Extractor& extractor, const std::string& link) {
  Outcome outcome;
  // Any exception from an extractor becomes an internal Error instead of escaping to the resolver
  // thread.
  try {
    outcome = extractor.resolve(link, *upstream_);
  } catch (const std::exception& error) {
    // An extractor is site code over untrusted pages; its fault must not take the server down.
    return Error{.kind = ErrorKind::internal, .detail = std::string("extractor threw: ") + error.what()};
  }
  if (Work* work = std::get_if<Work>(&outcome)) {
    // A Work with neither videos nor images counts as the site having changed, and it is never
    // cached.
    if (work->videos.empty() && work->images.empty()) {
      return Error{.kind = ErrorKind::upstream_changed,
                   .detail = "the site named neither a video nor a picture"};
    }
    // Only a usable Work is cached, keyed by site path and the link as resolved.
    cache_.put(extractor.service_path(), link, *work, ResolveCache::Clock::now());
  }
  return outcome;
}

Plan Service::plan(const Extractor& extractor, const std::string& link,
                   std::function<Reply(const Outcome&)> finish) {
  // A cache hit runs finish on the calling thread, so no Job is queued and no pace is spent.
  if (std::optional<Work> work = cached(extractor, link)) return finish(Outcome(std::move(*work)));
  // The Job owns a copy of the link. Its pace_key is the registrable domain of the link's host, so
  // links to one site share one pace.
  return Job{.extractor = &extractor,
             .link = link,
             .pace_key = registrable_domain(link_host(link)),
             .finish = std::move(finish)};
}

Reply Service::run(const Job& job) {
  return job.finish(ask_site(*job.extractor, job.link));
}

Plan Service::plan_video(std::string_view service_path, std::string_view body, std::string_view cookie_header,
                         std::string_view host) {
  const Extractor* extractor = registry_.by_path(service_path);
  // Checks run in a fixed order: an unknown site gets 404, then a dead session, then a malformed
  // form. Only then is the link looked up.
  if (!extractor)
    return program_error(ErrorKind::bad_request, "no site at " + std::string(service_path), 404);
  if (!session_live(keys_, cookie_header, unix_now())) {
    return program_error(ErrorKind::bad_request, "no live session cookie; fetch / first");
  }
  std::variant<SignedForm, Error> form = read_signed_form(body);
  if (Error* error = std::get_if<Error>(&form)) return program_error(error->kind, error->detail);
  const std::string& text = std::get<SignedForm>(form).link;

  // path and host are copied into the lambda because the views passed in may be gone by the time a
  // Job runs finish.
  auto finish = [this, path = std::string(service_path), host = std::string(host)](const Outcome& outcome) {
    Reply reply = program_json(program_reply(path, outcome, publisher(host)), http_status(outcome));
    add_retry_after(reply, outcome);
    reply.note = describe(outcome);
    return reply;
  };
  std::variant<FoundLink, Error> found = registry_.find_link(text);
  if (Error* error = std::get_if<Error>(&found)) return finish(*error);
  // A link that another site's extractor claims is refused instead of being resolved at this path.
  if (std::get<FoundLink>(found).extractor != extractor) {
    return finish(Error{.kind = ErrorKind::unsupported_link,
                        .detail = "the link belongs to " +
                                  std::string(std::get<FoundLink>(found).extractor->service_path())});
  }
  return plan(*extractor, std::get<FoundLink>(found).link, std::move(finish));
}

Plan Service::plan_api(std::string_view query, std::string_view host) {
  std::optional<std::string> text;
  std::size_t start = 0;
  // Splits the query on '&'. Only a pair whose key is exactly "url" counts, and a pair without '='
  // is skipped. "url=a&url=b" fails as given twice, and "url" alone ends as "the query has no
  // url".
  while (start < query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    // At the last pair end equals the query's size, so start passes it and the loop ends.
    start = end + 1;
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos || pair.substr(0, equals) != "url") continue;
    if (text) return plain_error(ErrorKind::bad_request, "url given twice");
    text = form_decode(pair.substr(equals + 1));
    if (!text) return plain_error(ErrorKind::bad_request, "malformed percent-encoding in url");
  }
  if (!text) return plain_error(ErrorKind::bad_request, "the query has no url");
  // The check comes after decoding, since percent-escapes can yield any bytes.
  if (!valid_utf8(*text)) return plain_error(ErrorKind::bad_request, "url is not valid UTF-8");

  std::variant<FoundLink, Error> found = registry_.find_link(*text);
  // site stays empty when no extractor claimed the link, so the error reply names no site.
  const std::string site = std::holds_alternative<FoundLink>(found)
                               ? std::string(site_name(std::get<FoundLink>(found).extractor->service_path()))
                               : std::string();
  auto finish = [this, site, host = std::string(host)](const Outcome& outcome) {
    Reply reply{.status = http_status(outcome),
                .content_type = std::string(kJson),
                .body = dump_json(api_reply(site, outcome, publisher(host)))};
    add_retry_after(reply, outcome);
    reply.note = describe(outcome);
    return reply;
  };
  if (Error* error = std::get_if<Error>(&found)) return finish(*error);
  return plan(*std::get<FoundLink>(found).extractor, std::get<FoundLink>(found).link, std::move(finish));
}

Reply program_error(ErrorKind kind, std::string detail, int http_status) {
  const Outcome outcome = Error{.kind = kind, .detail = std::move(detail)};
  // An http_status of 0 takes the kind's own status. An empty Publisher is enough because the
  // reply carries an error and no addresses.
  Reply reply = program_json(program_reply("", outcome, Publisher{}),
                             http_status ? http_status : error_row(kind).http_status);
  reply.note = describe(outcome);
  return reply;
}

Reply plain_error(ErrorKind kind, std::string detail, int http_status) {
  const Outcome outcome = Error{.kind = kind, .detail = std::move(detail)};
  // The same as program_error, but as plain, uncompressed JSON shaped by api_reply.
  Reply reply{.status = http_status ? http_status : error_row(kind).http_status,
              .content_type = std::string(kJson),
              .body = dump_json(api_reply("", outcome, Publisher{}))};
  reply.note = describe(outcome);
  return reply;
}

}  // namespace service
