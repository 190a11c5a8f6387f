#include "service/relay.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "service/errors.h"
#include "service/wire.h"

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
                      .ca_file = options.ca_file,
                      .policy = options.policy};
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

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// What the client gets once the upstream's head is judged: a refusal, or a body to stream.
struct StreamHead {
  int status = 200;
  std::string content_type;
  std::string content_range;  // of a 206
  bool accept_ranges = false;
  std::optional<std::uint64_t> span;  // bytes the client gets; none: unknown, sent chunked
  const char* note = "streaming";
};

struct Refusal {
  Reply reply;
  std::string note;
};

Refusal unsatisfiable(std::uint64_t total) {
  Reply reply = plain_error(ErrorKind::bad_request, "range outside the body", 416);
  reply.headers.push_back({"Content-Range", "bytes */" + std::to_string(total)});
  return {std::move(reply), "range not satisfiable"};
}

// Judges the upstream's answer to the one GET against what the client asked.
std::variant<StreamHead, Refusal> judge(int status, const std::vector<net::Header>& headers,
                                        net::FetchError error_before_body, const std::string& policy_detail,
                                        bool ranged, std::string_view range_header) {
  if (error_before_body == net::FetchError::refused_by_policy)
    return Refusal{upstream_error(ErrorKind::upstream_changed, policy_detail), "upstream refused by policy"};
  if (error_before_body != net::FetchError::none) {
    const bool refused = status && (status < 200 || status > 299);
    return Refusal{upstream_error(refused ? kind_of_status(status) : ErrorKind::upstream_unreachable,
                                  std::string(net::describe(error_before_body))),
                   "upstream " + std::string(net::describe(error_before_body))};
  }
  const std::optional<std::uint64_t> length =
      parse_number(trimmed(net::header_value(headers, "Content-Length")));
  if (status == 416 && ranged) {
    if (const auto total = unsatisfied_total(net::header_value(headers, "Content-Range")))
      return unsatisfiable(*total);
  }
  if (status != 200 && status != 206) {
    const ErrorKind kind =
        status >= 200 && status <= 299 ? ErrorKind::upstream_changed : kind_of_status(status);
    return Refusal{upstream_error(kind, status_note(status)), "upstream status " + std::to_string(status)};
  }
  StreamHead head;
  head.content_type = std::string(trimmed(net::header_value(headers, "Content-Type")));
  // A host that names no type sends bytes; nosniff keeps a browser from making more of them.
  if (head.content_type.empty()) head.content_type = "application/octet-stream";
  if (!relayable_type(head.content_type)) {
    return Refusal{upstream_error(ErrorKind::upstream_changed, "upstream sent " + head.content_type),
                   "upstream type " + head.content_type};
  }
  head.span = length;
  if (status == 206) {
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
      return Refusal{upstream_error(ErrorKind::upstream_changed, detail), "upstream range mismatch"};
    }
    head.span = sent->last - sent->first + 1;
    head.status = 206;
    head.content_range = content_range_text(sent->first, sent->last, sent->total);
    head.note = "streaming range";
  } else {
    // The upstream sent the whole body: so does the client's answer, unless its range could
    // never be met.
    ByteRange asked;
    if (ranged && length && parse_range(range_header, *length, asked) == RangeResult::unsatisfiable)
      return unsatisfiable(*length);
  }
  head.accept_ranges = lower(net::header_value(headers, "Accept-Ranges")).find("bytes") != std::string::npos;
  return head;
}

// The one upstream GET as the loop runs it: its head, and its body in a bounded buffer the
// client's writes drain. Past the bound the transfer pauses until the client catches up.
struct Upstream {
  // Two buffers of kRoom each (one filling, one being written) and libcurl's own buffer are what
  // a viewer costs: the reading pauses once the one filling could not take another piece (at most
  // kPiece, net's buffer for a sink), so neither grows.
  static constexpr std::size_t kRoom = std::size_t{512} << 10;
  static constexpr std::size_t kPiece = std::size_t{256} << 10;

  explicit Upstream(asio::any_io_executor executor) : signal(executor) {}
  Signal signal;
  bool started = false;  // the head is known (or the exchange ended without one)
  bool finished = false;
  int status = 0;
  std::vector<net::Header> headers;
  net::FetchError error = net::FetchError::none;
  std::string policy_detail;
  bool clean_end = false;
  std::string held;  // body bytes not yet written to the client
  CurlLoop::Handle handle;
};

// A client that takes no byte of a write for a whole period is given up.
struct WriteWatch {
  explicit WriteWatch(asio::any_io_executor executor) : timer(executor) {}
  asio::steady_timer timer;
  std::uint64_t sent = 0;
  bool writing = false;
  bool done = false;
};

asio::awaitable<void> watch_writes(std::shared_ptr<WriteWatch> watch, asio::ip::tcp::socket& socket,
                                   std::chrono::milliseconds period) {
  std::uint64_t seen = 0;
  while (!watch->done) {
    watch->timer.expires_after(period);
    beast::error_code ignored;
    co_await watch->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (watch->done) co_return;  // the reply, and maybe the socket, are gone
    if (watch->writing && watch->sent == seen) {
      socket.cancel(ignored);
      co_return;
    }
    seen = watch->sent;
  }
}

}  // namespace

asio::awaitable<RelayAnswer> serve_relay(const RelayContext& context, beast::tcp_stream& stream,
                                         const RelayAsk& ask) {
  // (No temporary of a class type inside a co_await expression: g++ 12 may destroy it twice.)
  std::optional<Refusal> refusal;
  auto refuse = [&]() -> asio::awaitable<RelayAnswer> {
    // Whatever goes out, the client must not guess a type of its own: a page under a video's
    // address would run in this service's origin.
    refusal->reply.headers.push_back({"X-Content-Type-Options", "nosniff"});
    context.log(refusal->reply.status, refusal->note);
    const bool written = co_await write_reply(stream, refusal->reply, ask.version, ask.keep_alive,
                                              context.write_time, !ask.head);
    co_return RelayAnswer{refusal->reply.status, written ? "" : "client gone", written};
  };
  std::optional<RelayTarget> opened = open_relay_token(context.keys, ask.token, Service::unix_now());
  if (!opened) {
    refusal =
        Refusal{plain_error(ErrorKind::bad_request, "not a relay token of this service, or expired", 403),
                "refused: unknown or expired token"};
    co_return co_await refuse();
  }
  const std::string& range_header = ask.range;
  auto executor = co_await asio::this_coro::executor;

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
    auto probe =
        std::make_shared<std::pair<Signal, std::optional<net::Response>>>(Signal(executor), std::nullopt);
    CurlLoop::Handle probing = context.curl.start(
        upstream_request(*opened, context.options, net::Method::head), [probe](net::Response response) {
          probe->second = std::move(response);
          probe->first.notify();
        });
    while (!probe->second)
      co_await probe->first.wait();
    const net::Response& answer = *probe->second;
    const std::optional<std::uint64_t> known = answer && answer.status == 200
                                                   ? parse_number(trimmed(answer.header("Content-Length")))
                                                   : std::nullopt;
    ByteRange exact;
    const RangeResult against = known ? parse_range(range_header, *known, exact) : RangeResult::none;
    if (against == RangeResult::unsatisfiable) {
      refusal = unsatisfiable(*known);
      co_return co_await refuse();
    }
    if (against == RangeResult::ok)
      forwarded = "bytes=" + std::to_string(exact.first) + "-" + std::to_string(exact.last);
  }

  auto upstream = std::make_shared<Upstream>(executor);
  net::Request get = upstream_request(*opened, context.options, net::Method::get);
  if (ranged) get.headers.push_back({"Range", forwarded});
  Upstream* state = upstream.get();  // the callbacks run on the loop while `upstream` is held here
  get.on_start = [state](int status, const std::vector<net::Header>& headers) {
    state->status = status;
    state->headers = headers;
    state->started = true;
    state->signal.notify();
    return true;
  };
  get.sink = [state](const std::uint8_t* data, std::size_t size) {
    state->held.append(reinterpret_cast<const char*>(data), size);
    state->signal.notify();
    return true;
  };
  get.hold = [state] { return state->held.size() > Upstream::kRoom - Upstream::kPiece; };
  upstream->held.reserve(Upstream::kRoom);
  upstream->handle = context.curl.start(std::move(get), [state](net::Response response) {
    if (!state->started) {
      state->status = response.status;
      state->headers = std::move(response.headers);
      state->error = response.error;
      // The policy's own words name the rule broken; libcurl's text stays in the log alone.
      if (response.error == net::FetchError::refused_by_policy) state->policy_detail = response.error_detail;
      state->started = true;
    }
    state->clean_end = response && response.complete;
    state->finished = true;
    state->signal.notify();
  });
  while (!upstream->started)
    co_await upstream->signal.wait();

  std::variant<StreamHead, Refusal> judged = judge(upstream->status, upstream->headers, upstream->error,
                                                   upstream->policy_detail, ranged, range_header);
  if (Refusal* refused = std::get_if<Refusal>(&judged)) {
    refusal = std::move(*refused);
    co_return co_await refuse();
  }
  const StreamHead& head = std::get<StreamHead>(judged);

  http::response<http::empty_body> response{static_cast<http::status>(head.status), ask.version};
  response.set(http::field::content_type, head.content_type);
  response.set("X-Content-Type-Options", "nosniff");
  if (!head.content_range.empty()) response.set(http::field::content_range, head.content_range);
  if (head.accept_ranges) response.set(http::field::accept_ranges, "bytes");
  const bool chunked = !head.span && ask.version >= 11;
  if (head.span) {
    response.content_length(*head.span);
  } else if (chunked) {
    response.chunked(true);
  }
  // Without a length or chunks, only the close ends the body.
  const bool keep = ask.keep_alive && (head.span || chunked);
  response.keep_alive(keep);
  std::string note = head.note;
  if (!head.span) note += ", length unknown";
  if (head.span && *head.span == 0) note = "empty body";

  context.log(head.status, note);
  beast::error_code error;
  http::response_serializer<http::empty_body> serializer{response};
  stream.expires_after(context.write_time);
  co_await http::async_write_header(stream, serializer, asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return RelayAnswer{head.status, "client gone", false};
  if (ask.head || (head.span && *head.span == 0)) co_return RelayAnswer{head.status, "", keep};

  std::uint64_t sent = 0;
  std::string piece;
  piece.reserve(Upstream::kRoom);
  // The body goes to the socket itself, watched by one timer for the whole reply: the stream's
  // own expiry would make and free a timer wait for every piece.
  stream.expires_never();
  auto watch = std::make_shared<WriteWatch>(executor);
  asio::co_spawn(executor, watch_writes(watch, stream.socket(), context.write_time), asio::detached);
  struct EndWatch {
    std::shared_ptr<WriteWatch> watch;
    ~EndWatch() {
      watch->done = true;
      watch->timer.cancel();
    }
  } end_watch{watch};
  for (;;) {
    while (upstream->held.empty() && !upstream->finished)
      co_await upstream->signal.wait();
    if (upstream->held.empty()) break;
    piece.clear();
    piece.swap(upstream->held);
    // The client takes what was held; the upstream may fill the buffer again meanwhile.
    upstream->handle.resume();
    if (head.span)
      piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), *head.span - sent)));
    if (piece.empty()) break;
    watch->writing = true;
    if (chunked) {
      const auto chunk = http::make_chunk(asio::buffer(piece));
      co_await asio::async_write(stream.socket(), chunk, asio::redirect_error(asio::use_awaitable, error));
    } else {
      co_await asio::async_write(stream.socket(), asio::buffer(piece),
                                 asio::redirect_error(asio::use_awaitable, error));
    }
    watch->writing = false;
    if (error)
      co_return RelayAnswer{head.status, "client gone after " + std::to_string(sent) + " bytes", false};
    sent += piece.size();
    watch->sent = sent;
    if (head.span && sent >= *head.span) break;
  }
  // A cut upstream ends the reply short and the connection with it: asking again would splice
  // another transfer's bytes in.
  const bool whole = head.span ? sent == *head.span : upstream->finished && upstream->clean_end;
  if (!whole)
    co_return RelayAnswer{head.status, "upstream cut short after " + std::to_string(sent) + " bytes", false};
  if (chunked) {
    watch->writing = true;
    const auto last = http::make_chunk_last();
    co_await asio::async_write(stream.socket(), last, asio::redirect_error(asio::use_awaitable, error));
    watch->writing = false;
    if (error)
      co_return RelayAnswer{head.status, "client gone after " + std::to_string(sent) + " bytes", false};
  }
  co_return RelayAnswer{head.status, "", keep};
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
