#include "service/relay.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "service/errors.h"

namespace service::detail {
namespace {

std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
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

void send_reply(httplib::Response& res, const Reply& reply) {
  res.status = reply.status;
  for (const net::Header& header : reply.headers)
    res.set_header(header.name, header.value);
  res.set_content(reply.body, reply.content_type);
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// "bytes FIRST-LAST/TOTAL" of a 206; total 0 when the upstream wrote "*".
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t total = 0;
};

std::optional<ContentRange> parse_content_range(std::string_view text) {
  text = trimmed(text);
  constexpr std::string_view kUnit = "bytes ";
  if (!text.starts_with(kUnit)) return std::nullopt;
  text.remove_prefix(kUnit.size());
  const std::size_t dash = text.find('-');
  const std::size_t slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  const auto first = parse_number(text.substr(0, dash));
  const auto last = parse_number(text.substr(dash + 1, slash - dash - 1));
  const std::string_view total_text = text.substr(slash + 1);
  const auto total = total_text == "*" ? std::optional<std::uint64_t>(0) : parse_number(total_text);
  if (!first || !last || !total || *last < *first || (*total && *last >= *total)) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

// The total of a 416's "bytes */TOTAL".
std::optional<std::uint64_t> unsatisfied_total(std::string_view text) {
  text = trimmed(text);
  constexpr std::string_view kUnit = "bytes */";
  if (!text.starts_with(kUnit)) return std::nullopt;
  return parse_number(text.substr(kUnit.size()));
}

std::string content_range_text(std::uint64_t first, std::uint64_t last, std::uint64_t total) {
  return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
         (total ? std::to_string(total) : std::string("*"));
}

// The one upstream GET of a client request, run on its own thread so that its status and
// headers can be judged before the reply's head is written; the body then comes over through
// a small buffer as the client takes it. Dropping it ends the transfer.
class Transfer {
 public:
  enum class Next { data, end, failed };
  struct Head {
    int status = 0;
    std::vector<net::Header> headers;
    net::FetchError error = net::FetchError::none;  // of an exchange that ended before its body
    bool ended = false;                             // nothing more will come
  };

  Transfer(net::Request request, const std::atomic<bool>& stopping) : stopping_(stopping) {
    request.on_start = [this](int status, const std::vector<net::Header>& headers) {
      std::lock_guard lock(mutex_);
      head_.status = status;
      head_.headers = headers;
      started_ = true;
      changed_.notify_all();
      return true;
    };
    request.sink = [this](const std::uint8_t* data, std::size_t size) { return put(data, size); };
    thread_ = std::thread([this, request = std::move(request)] {
      net::Response response = net::fetch(request);
      std::lock_guard lock(mutex_);
      if (!started_) {
        head_.status = response.status;
        head_.headers = std::move(response.headers);
        head_.error = response.error;
        head_.ended = true;
        started_ = true;
      }
      clean_end_ = response && response.complete;
      finished_ = true;
      changed_.notify_all();
    });
  }
  ~Transfer() {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
      changed_.notify_all();
    }
    thread_.join();
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Waits for the final response's status and headers, or for the exchange to end without one.
  Head head() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return started_; });
    return head_;
  }

  // Waits for the next piece of the body and copies it into `piece` (whose room is reused);
  // `end` once it all came, `failed` when it was cut.
  Next next(std::string& piece) {
    std::unique_lock lock(mutex_);
    while (held_ == 0 && !finished_) {
      if (stopping_) return Next::failed;
      changed_.wait_for(lock, std::chrono::milliseconds(100));
    }
    if (held_ == 0) return clean_end_ ? Next::end : Next::failed;
    const std::size_t size = std::min(held_, ring_.size() - first_);
    piece.assign(ring_.data() + first_, size);
    first_ = (first_ + size) % ring_.size();
    held_ -= size;
    changed_.notify_all();
    return Next::data;
  }

 private:
  static constexpr std::size_t kBuffer = std::size_t{1} << 20;

  // Copies into the ring, waiting while it is full: the body costs the ring and nothing per piece,
  // however long the video.
  bool put(const std::uint8_t* data, std::size_t size) {
    std::unique_lock lock(mutex_);
    while (size > 0) {
      while (!cancelled_ && !stopping_ && held_ == ring_.size())
        changed_.wait_for(lock, std::chrono::milliseconds(100));
      if (cancelled_ || stopping_) return false;
      const std::size_t end = (first_ + held_) % ring_.size();
      const std::size_t room = std::min(ring_.size() - held_, ring_.size() - end);
      const std::size_t taken = std::min(room, size);
      std::memcpy(ring_.data() + end, data, taken);
      held_ += taken;
      data += taken;
      size -= taken;
      changed_.notify_all();
    }
    return true;
  }

  const std::atomic<bool>& stopping_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Head head_;
  bool started_ = false;
  bool finished_ = false;
  bool clean_end_ = false;
  bool cancelled_ = false;
  std::vector<char> ring_ = std::vector<char>(kBuffer);
  std::size_t first_ = 0;  // where the oldest byte held is
  std::size_t held_ = 0;
  std::thread thread_;
};

std::string status_note(int status) {
  return "upstream answered " + std::to_string(status);
}

// The relay's answer for an upstream it will not pass on: the error table's body, always 502,
// since the fault is not the client's.
Reply upstream_error(ErrorKind kind, std::string detail) {
  return plain_error(kind, std::move(detail), 502);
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
  // Whatever goes out, the client must not guess a type of its own: a page under a video's
  // address would run in this service's origin.
  res.set_header("X-Content-Type-Options", "nosniff");
  std::optional<RelayTarget> opened = open_relay_token(keys, token, Service::unix_now());
  if (!opened) {
    send_reply(res,
               plain_error(ErrorKind::bad_request, "not a relay token of this service, or expired", 403));
    return "refused: unknown or expired token";
  }

  const auto unsatisfiable = [&](std::uint64_t total) {
    send_reply(res, plain_error(ErrorKind::bad_request, "range outside the body", 416));
    res.set_header("Content-Range", "bytes */" + std::to_string(total));
    return std::string("range not satisfiable");
  };

  // A client's range goes upstream when it is one whose answer can be checked; anything else
  // asks for the whole body.
  ByteRange any;
  const bool ranged =
      !range_header.empty() &&
      parse_range(range_header, std::numeric_limits<std::uint64_t>::max(), any) != RangeResult::none;
  std::string forwarded(range_header);
  if (ranged) {
    // Not every host clamps a range that reaches past its end: with the length a HEAD names,
    // the range goes up exact, and one that cannot be met costs no GET at all. Only the GET's
    // own answer decides what the client gets.
    const net::Response probe = net::fetch(upstream_request(*opened, options, net::Method::head));
    const std::optional<std::uint64_t> known =
        probe && probe.status == 200 ? parse_number(trimmed(probe.header("Content-Length"))) : std::nullopt;
    ByteRange exact;
    const RangeResult against = known ? parse_range(range_header, *known, exact) : RangeResult::none;
    if (against == RangeResult::unsatisfiable) return unsatisfiable(*known);
    if (against == RangeResult::ok)
      forwarded = "bytes=" + std::to_string(exact.first) + "-" + std::to_string(exact.last);
  }
  net::Request get = upstream_request(*opened, options, net::Method::get);
  if (ranged) get.headers.push_back({"Range", forwarded});
  auto transfer = std::make_shared<Transfer>(std::move(get), stopping);
  const Transfer::Head head = transfer->head();

  if (head.error != net::FetchError::none) {
    const bool refused = head.status && (head.status < 200 || head.status > 299);
    send_reply(res, upstream_error(refused ? kind_of_status(head.status) : ErrorKind::upstream_unreachable,
                                   std::string(net::describe(head.error))));
    return "upstream " + std::string(net::describe(head.error));
  }
  const auto& headers = head.headers;
  const std::optional<std::uint64_t> length =
      parse_number(trimmed(net::header_value(headers, "Content-Length")));
  if (head.status == 416 && ranged) {
    if (const auto total = unsatisfied_total(net::header_value(headers, "Content-Range")))
      return unsatisfiable(*total);
  }
  if (head.status != 200 && head.status != 206) {
    const ErrorKind kind =
        head.status >= 200 && head.status <= 299 ? ErrorKind::upstream_changed : kind_of_status(head.status);
    send_reply(res, upstream_error(kind, status_note(head.status)));
    return "upstream status " + std::to_string(head.status);
  }
  std::string content_type(trimmed(net::header_value(headers, "Content-Type")));
  // A host that names no type sends bytes; nosniff keeps a browser from making more of them.
  if (content_type.empty()) content_type = "application/octet-stream";
  if (!relayable_type(content_type)) {
    send_reply(res, upstream_error(ErrorKind::upstream_changed, "upstream sent " + content_type));
    return "upstream type " + content_type;
  }

  std::optional<std::uint64_t> span = length;
  if (head.status == 206) {
    const std::optional<ContentRange> sent = parse_content_range(net::header_value(headers, "Content-Range"));
    ByteRange asked;
    const RangeResult resolved =
        ranged && sent
            ? parse_range(range_header, sent->total ? sent->total : std::numeric_limits<std::uint64_t>::max(),
                          asked)
            : RangeResult::none;
    if (resolved == RangeResult::unsatisfiable && sent->total) return unsatisfiable(sent->total);
    const bool matches = resolved == RangeResult::ok && asked.first == sent->first &&
                         asked.last == sent->last && (!length || *length == sent->last - sent->first + 1);
    if (!matches) {
      const std::string detail = "upstream sent " +
                                 (sent ? content_range_text(sent->first, sent->last, sent->total)
                                       : std::string("a part it did not name")) +
                                 " for " +
                                 (ranged ? std::string(range_header) : std::string("the whole body"));
      send_reply(res, upstream_error(ErrorKind::upstream_changed, detail));
      return "upstream range mismatch";
    }
    span = sent->last - sent->first + 1;
    res.status = 206;
    res.set_header("Content-Range", content_range_text(sent->first, sent->last, sent->total));
  } else {
    // The upstream sent the whole body: so does the client's answer, unless its range could
    // never be met.
    ByteRange asked;
    if (ranged && length && parse_range(range_header, *length, asked) == RangeResult::unsatisfiable)
      return unsatisfiable(*length);
    res.status = 200;
  }
  if (lower(net::header_value(headers, "Accept-Ranges")).find("bytes") != std::string::npos)
    res.set_header("Accept-Ranges", "bytes");
  const char* note = res.status == 206 ? "streaming range" : "streaming";

  if (!span) {
    auto piece = std::make_shared<std::string>();
    res.set_chunked_content_provider(content_type, [transfer, piece](std::size_t, httplib::DataSink& sink) {
      switch (transfer->next(*piece)) {
        case Transfer::Next::data:
          return sink.write(piece->data(), piece->size());
        case Transfer::Next::end:
          sink.done();
          return true;
        case Transfer::Next::failed:
          break;
      }
      return false;
    });
    return std::string(note) + ", length unknown";
  }
  if (*span == 0) {
    res.set_content("", content_type);
    return "empty body";
  }
  res.set_content_provider(*span, content_type,
                           [transfer, piece = std::make_shared<std::string>()](std::size_t, std::size_t left,
                                                                               httplib::DataSink& sink) {
                             // A cut upstream ends the reply short: asking again would splice
                             // another transfer's bytes in.
                             if (transfer->next(*piece) != Transfer::Next::data) return false;
                             return sink.write(piece->data(), std::min(piece->size(), left));
                           });
  return note;
}

bool relayable_type(std::string_view content_type) {
  const std::string type = lower(trimmed(content_type.substr(0, content_type.find(';'))));
  if (type == "image/svg+xml") return false;
  for (std::string_view family : {"video/", "audio/", "image/"})
    if (type.starts_with(family) && type.size() > family.size()) return true;
  for (std::string_view exact : {"application/octet-stream", "application/vnd.apple.mpegurl",
                                 "application/x-mpegurl", "application/dash+xml"})
    if (type == exact) return true;
  return false;
}

}  // namespace service::detail
