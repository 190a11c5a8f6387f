#include "service/relay.h"

#include <charconv>
#include <memory>

#include "service/errors.h"

namespace service::detail {
namespace {

std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void send_reply(httplib::Response& res, const Reply& reply) {
  res.status = reply.status;
  for (const net::Header& header : reply.headers)
    res.set_header(header.name, header.value);
  res.set_content(reply.body, reply.content_type);
}

net::Request upstream_request(const RelayTarget& target, const UpstreamOptions& options, net::Method method) {
  return net::Request{.url = target.url,
                      .method = method,
                      .headers = target.headers,
                      .follow_redirects = true,
                      .connect_timeout_ms = options.connect_timeout_ms,
                      .idle_timeout_ms = options.idle_timeout_ms,
                      .ca_file = options.ca_file};
}

// What the upstream says about the body before any of it is sent: its status, length, type and
// whether it serves ranges. A HEAD request, or for hosts that refuse HEAD, a GET dropped at its
// first body byte.
net::Response probe(const RelayTarget& target, const UpstreamOptions& options) {
  net::Response head = net::fetch(upstream_request(target, options, net::Method::head));
  if (head && head.status != 405 && head.status != 501) return head;
  net::Request get = upstream_request(target, options, net::Method::get);
  get.sink = [](const std::uint8_t*, std::size_t) { return false; };
  return net::fetch(get);
}

}  // namespace

RangeResult parse_range(std::string_view header, std::uint64_t length, ByteRange& range) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return RangeResult::none;
  const std::string_view ranges = header.substr(kUnit.size());
  if (ranges.find(',') != std::string_view::npos) return RangeResult::none;
  const std::size_t dash = ranges.find('-');
  if (dash == std::string_view::npos) return RangeResult::none;
  const std::string_view from = ranges.substr(0, dash);
  const std::string_view to = ranges.substr(dash + 1);
  if (from.empty()) {
    // "bytes=-N": the last N bytes.
    const std::optional<std::uint64_t> suffix = parse_number(to);
    if (!suffix) return RangeResult::none;
    if (*suffix == 0 || length == 0) return RangeResult::unsatisfiable;
    range.first = *suffix >= length ? 0 : length - *suffix;
    range.last = length - 1;
    return RangeResult::ok;
  }
  const std::optional<std::uint64_t> first = parse_number(from);
  if (!first) return RangeResult::none;
  std::uint64_t last = length ? length - 1 : 0;
  if (!to.empty()) {
    const std::optional<std::uint64_t> given = parse_number(to);
    if (!given || *given < *first) return RangeResult::none;
    last = std::min(*given, last);
  }
  if (*first >= length) return RangeResult::unsatisfiable;
  range.first = *first;
  range.last = last;
  return RangeResult::ok;
}

std::string serve_relay(const Keys& keys, const UpstreamOptions& options, const std::atomic<bool>& stopping,
                        std::string_view token, std::string_view range_header, httplib::Response& res) {
  std::optional<RelayTarget> opened = open_relay_token(keys, token, Service::unix_now());
  if (!opened) {
    send_reply(res,
               plain_error(ErrorKind::bad_request, "not a relay token of this service, or expired", 403));
    return "refused: unknown or expired token";
  }
  auto target = std::make_shared<RelayTarget>(std::move(*opened));
  const net::Response head = probe(*target, options);
  if (!head) {
    send_reply(res,
               plain_error(ErrorKind::upstream_unreachable, std::string(net::describe(head.error)), 502));
    return "upstream " + std::string(net::describe(head.error));
  }
  if (head.status < 200 || head.status > 299) {
    const ErrorKind kind = kind_of_status(head.status);
    send_reply(res, plain_error(kind, "upstream answered " + std::to_string(head.status),
                                kind == ErrorKind::work_unavailable ? 404 : 502));
    return "upstream status " + std::to_string(head.status);
  }

  std::string content_type(head.header("Content-Type"));
  if (content_type.empty()) content_type = "application/octet-stream";
  const std::optional<std::uint64_t> length = parse_number(head.header("Content-Length"));
  const bool upstream_ranges = head.header("Accept-Ranges").find("bytes") != std::string_view::npos;

  if (!length) {
    // No length announced: pass the body through as it comes, ranges ignored.
    res.status = 200;
    res.set_chunked_content_provider(
        content_type, [target, options, &stopping](std::size_t, httplib::DataSink& sink) {
          net::Request get = upstream_request(*target, options, net::Method::get);
          get.sink = [&](const std::uint8_t* data, std::size_t size) {
            return !stopping && sink.write(reinterpret_cast<const char*>(data), size);
          };
          const net::Response body = net::fetch(get);
          if (!body || !body.complete) return false;
          sink.done();
          return true;
        });
    return "streaming, length unknown";
  }

  ByteRange range{0, *length ? *length - 1 : 0};
  const RangeResult ranged =
      range_header.empty() ? RangeResult::none : parse_range(range_header, *length, range);
  if (ranged == RangeResult::unsatisfiable) {
    send_reply(res, plain_error(ErrorKind::bad_request, "range outside the body", 416));
    res.set_header("Content-Range", "bytes */" + std::to_string(*length));
    return "range not satisfiable";
  }
  res.set_header("Accept-Ranges", "bytes");
  if (*length == 0) {
    res.status = 200;
    res.set_content("", content_type);
    return "empty body";
  }
  const std::uint64_t span = range.last - range.first + 1;
  if (ranged == RangeResult::ok) {
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                        std::to_string(range.last) + "/" + std::to_string(*length));
  } else {
    res.status = 200;
  }
  const std::uint64_t start = range.first;
  const std::uint64_t total = *length;
  res.set_content_provider(
      span, content_type,
      [target, options, &stopping, start, total, upstream_ranges](std::size_t offset, std::size_t size,
                                                                  httplib::DataSink& sink) {
        // httplib asks again from where a call stopped, so a cut upstream transfer resumes.
        const std::uint64_t first = start + offset;
        const std::uint64_t last = first + size - 1;
        net::Request get = upstream_request(*target, options, net::Method::get);
        std::uint64_t skip = 0;
        if (first > 0 || last + 1 < total) {
          if (upstream_ranges) {
            get.headers.push_back({"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last)});
          } else {
            skip = first;
          }
        }
        std::uint64_t remaining = size;
        get.sink = [&](const std::uint8_t* data, std::size_t count) {
          if (stopping) return false;
          const char* bytes = reinterpret_cast<const char*>(data);
          if (skip > 0) {
            const std::uint64_t dropped = std::min<std::uint64_t>(skip, count);
            skip -= dropped;
            bytes += dropped;
            count -= static_cast<std::size_t>(dropped);
          }
          const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, count));
          if (take > 0 && !sink.write(bytes, take)) return false;
          remaining -= take;
          return remaining > 0;
        };
        net::fetch(get);
        // Whatever was written counts; nothing written means the upstream is gone.
        return remaining < size;
      });
  return ranged == RangeResult::ok ? "streaming range" : "streaming";
}

}  // namespace service::detail
