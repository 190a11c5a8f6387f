/*
 * Maps a GBK-text request object onto net::Request and a Session. Open resets the current Request
 * and fills it in, and the setters edit it in place. Send then adds the time-outs and proxy kept
 * across opens, runs the request through the session, and stores the status, body, header lines
 * and error for the readers. SetRequestHeader and Send succeed only after an Open with a non-empty
 * URL. The other per-request setters write into whatever Request is current, so anything set
 * before Open is lost.
 */
#include "net/http_request.h"

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "net/codepage.h"
#include "net/session.h"
#include "net/utf8.h"

namespace net {
namespace {

// Equal lengths plus a match of b at position 1 of a mean the whole names match; the header API
// promises that letter case does not matter.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && find_text(a, b, 1, true) == 1;
}

// An RFC 9110 token: visible ASCII without separators.
bool is_token(std::string_view name) {
  // all_of is true on an empty range, so the empty name has to be refused here.
  if (name.empty()) return false;
  constexpr std::string_view separators = "()<>@,;:\\\"/[]?={}";
  return std::all_of(name.begin(), name.end(), [&](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7F && separators.find(c) == std::string_view::npos;
  });
}

// Header text from the wire as program text: UTF-8 becomes GBK, anything else is taken to be
// GBK already. Zero bytes cannot live in a Text.
Text wire_to_text(std::string_view raw) {
  // Only text that checks as UTF-8 is converted. Anything else keeps its bytes except zeros.
  if (is_utf8(raw)) return utf8_to_gbk_text(raw);
  Text text(raw);
  std::erase(text, '\0');
  return text;
}

std::string text_to_wire(std::string_view text) {
  // ASCII reads the same in GBK and UTF-8, so it goes out untouched. Any byte at 0x80 or above
  // sends the whole text through the conversion.
  const bool ascii =
      std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? std::string(text) : gbk_to_utf8(text);
}

int clamp_int(long long value) {
  // Negative values become 0, and a sum such as 3,000,000,000 becomes INT_MAX.
  return static_cast<int>(std::clamp<long long>(value, 0, INT_MAX));
}

}  // namespace

struct HttpRequest::Impl {
  Session session{};

  // Kept across Open.
  int resolve_ms = 0;
  int connect_ms = 60000;
  int send_ms = 30000;
  int receive_ms = 30000;
  ProxyMode proxy_mode = ProxyMode::environment;
  std::string proxy{};

  // One request.
  bool opened = false;
  Request request{};

  // Its response.
  Bytes body{};
  std::vector<std::string> header_lines{};
  int status = 0;
  bool complete = false;
  // bad_request is what Error reports before any Send, or after a Send with nothing opened.
  FetchError error = FetchError::bad_request;

  void clear_response() {
    body.clear();
    header_lines.clear();
    status = 0;
    complete = false;
    error = FetchError::bad_request;
  }

  bool send(std::string wire_body) {
    // Cleared first, so a refused or failed Send leaves every reader empty.
    clear_response();
    if (!opened) return false;
    request.body = std::move(wire_body);
    // The connection phase is bounded by resolve plus connect; a connected transfer by the
    // longer of send and receive, counted from the last byte that moved.
    request.connect_timeout_ms =
        clamp_int(static_cast<long long>(std::max(0, resolve_ms)) + std::max(0, connect_ms));
    // With send 30000 and receive 45000, the idle limit is 45000.
    request.idle_timeout_ms = std::max({0, send_ms, receive_ms});
    request.total_timeout_ms = 0;
    const bool named = proxy_mode == ProxyMode::named && !proxy.empty();
    // A named mode with an empty address falls back to the environment; every other mode passes
    // through unchanged.
    request.proxy_mode = named || proxy_mode != ProxyMode::named ? proxy_mode : ProxyMode::environment;
    request.proxy = named ? proxy : std::string();

    Response response = session.run(request, &header_lines);
    // The body is not kept between sends; the next Send supplies it again.
    request.body.clear();
    error = response.error;
    if (error != FetchError::none) {
      // After a failure, no header lines survive, even those that arrived before it.
      header_lines.clear();
      return false;
    }
    body.assign(response.body.begin(), response.body.end());
    status = response.status;
    complete = response.complete;
    return true;
  }
};

HttpRequest::HttpRequest(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpRequest::~HttpRequest() = default;

std::shared_ptr<HttpRequest> HttpRequest::Create() {
  try {
    // Any exception, including a failed allocation, ends as a null result. So does a session that
    // did not set up.
    auto impl = std::make_unique<Impl>();
    if (!impl->session.valid()) return nullptr;
    return std::shared_ptr<HttpRequest>(new HttpRequest(std::move(impl)));
  } catch (...) {
    return nullptr;
  }
}

void HttpRequest::SetTimeouts(int resolve_ms, int connect_ms, int send_ms, int receive_ms) {
  impl_->resolve_ms = resolve_ms;
  impl_->connect_ms = connect_ms;
  impl_->send_ms = send_ms;
  impl_->receive_ms = receive_ms;
}

void HttpRequest::SetProxy(ProxyMode mode, std::string_view proxy) {
  impl_->proxy_mode = mode;
  // Only a named proxy is stored, trimmed and converted to UTF-8; the other modes store nothing.
  impl_->proxy = mode == ProxyMode::named ? text_to_wire(trim(proxy)) : std::string();
}

bool HttpRequest::Open(Method method, std::string_view url) {
  Impl& s = *impl_;
  s.clear_response();
  s.request = Request{};
  s.request.method = method;
  s.request.follow_redirects = true;
  s.request.max_redirects = kMaxRedirects;
  // A URL that is empty once trimmed leaves the object unopened, so headers and Send are refused.
  s.request.url = gbk_to_utf8(trim(url));
  s.opened = !s.request.url.empty();
  return s.opened;
}

bool HttpRequest::SetRequestHeader(std::string_view name, std::string_view value) {
  Impl& s = *impl_;
  if (!s.opened || !is_token(name)) return false;
  // A CR, LF or zero byte would end or split the header line on the wire.
  if (value.find_first_of("\r\n") != std::string_view::npos || value.find('\0') != std::string_view::npos) {
    return false;
  }
  // The body's real length is what goes out, and the body goes out whole in one piece.
  if (same_name(name, "Content-Length") || same_name(name, "Expect") ||
      same_name(name, "Transfer-Encoding")) {
    return false;
  }
  auto& headers = s.request.headers;
  auto same =
      std::find_if(headers.begin(), headers.end(), [&](const Header& h) { return same_name(h.name, name); });
  // A repeated name overwrites the first match in place, keeping its position and its first
  // spelling.
  if (same != headers.end()) {
    same->value = text_to_wire(value);
  } else {
    headers.push_back({std::string(name), text_to_wire(value)});
  }
  return true;
}

void HttpRequest::SetFollowRedirects(bool follow) {
  impl_->request.follow_redirects = follow;
}

void HttpRequest::SetConnectTo(std::vector<std::string> entries) {
  impl_->request.connect_to = std::move(entries);
}

void HttpRequest::SetCaFile(std::string path) {
  impl_->request.ca_file = std::move(path);
}

void HttpRequest::SetVersion(HttpVersion version) {
  impl_->request.version = version;
}

// These belong to the current request; the next Open drops them.
void HttpRequest::SetTransferHooks(TransferHooks hooks) {
  impl_->request.progress = std::move(hooks.progress);
  impl_->request.sink = std::move(hooks.sink);
  impl_->request.on_start = std::move(hooks.on_start);
  impl_->request.body_limit = hooks.body_limit;
}

bool HttpRequest::Send(std::string_view body) {
  return impl_->send(text_to_wire(body));
}

bool HttpRequest::Send(const Bytes& body) {
  // A byte body goes out as given, with no text conversion.
  return impl_->send(std::string(body.begin(), body.end()));
}

const Bytes& HttpRequest::ResponseBody() const {
  return impl_->body;
}

Text HttpRequest::GetallResponseHeaders() const {
  std::string joined;
  for (const auto& line : impl_->header_lines) {
    if (!joined.empty()) joined += "\r\n";
    joined += line;
  }
  // The joined text is converted as a whole, so the UTF-8 check applies to all the lines together.
  return wire_to_text(joined);
}

int HttpRequest::Status() const {
  return impl_->status;
}

bool HttpRequest::Complete() const {
  return impl_->complete;
}

FetchError HttpRequest::Error() const {
  return impl_->error;
}

}  // namespace net
