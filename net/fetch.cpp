#include "net/fetch.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdio>
#include <mutex>
#include <optional>

#include "net/curl_url.h"
#include "net/outbound_guard.h"
#include "net/session.h"
#include "net/trust.h"

namespace net {
namespace {

using detail::url_part;
using detail::UrlHandle;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

// How often a waiting transfer hands control to the progress callback.
constexpr auto kProgressInterval = std::chrono::milliseconds(50);

bool curl_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// An RFC 9110 token: visible ASCII without separators.
bool is_token(std::string_view name) {
  if (name.empty()) return false;
  constexpr std::string_view separators = "()<>@,;:\\\"/[]?={}";
  return std::all_of(name.begin(), name.end(), [&](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7F && separators.find(c) == std::string_view::npos;
  });
}

bool header_allowed(const Header& header) {
  if (!is_token(header.name)) return false;
  if (header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return false;
  // The body's real length always goes out, whole and in one piece.
  return !same_name(header.name, "Content-Length") && !same_name(header.name, "Expect") &&
         !same_name(header.name, "Transfer-Encoding");
}

// Percent-encodes what a browser would not put on the wire as it is: controls, spaces, quotes,
// angle brackets, backticks and every byte of a non-ASCII character.
std::string wire_url(std::string_view url) {
  constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`') {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

std::string_view method_name(Method method) {
  constexpr std::array<std::string_view, 8> names = {"GET",     "POST",   "HEAD",  "PUT",
                                                     "OPTIONS", "DELETE", "TRACE", "CONNECT"};
  const auto index = static_cast<std::size_t>(method);
  return index < names.size() ? names[index] : std::string_view();
}

bool append(List& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

// Whether `url`'s host and port match one of libcurl's connect-to entries ("HOST:PORT:...";
// an empty HOST or PORT matches any, a bracketed HOST is an IPv6 address).
bool connects_elsewhere(const std::string& url, const std::vector<std::string>& entries) {
  if (entries.empty()) return false;
  UrlHandle parsed(curl_url());
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return false;
  std::string host = url_part(parsed.get(), CURLUPART_HOST, 0);
  const std::string port = url_part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  std::transform(host.begin(), host.end(), host.begin(), [](char c) { return lower(c); });
  for (const std::string& entry : entries) {
    std::size_t host_end = 0;
    if (!entry.empty() && entry.front() == '[') {
      host_end = entry.find(']');
      if (host_end == std::string::npos) continue;
      ++host_end;
    } else {
      host_end = entry.find(':');
      if (host_end == std::string::npos) continue;
    }
    if (host_end >= entry.size() || entry[host_end] != ':') continue;
    std::string entry_host = entry.substr(0, host_end);
    std::transform(entry_host.begin(), entry_host.end(), entry_host.begin(), [](char c) { return lower(c); });
    const std::size_t port_end = entry.find(':', host_end + 1);
    if (port_end == std::string::npos) continue;
    const std::string entry_port = entry.substr(host_end + 1, port_end - host_end - 1);
    if ((entry_host.empty() || entry_host == host) && (entry_port.empty() || entry_port == port)) return true;
  }
  return false;
}

// The trust of one exchange: the system's certificates, read once for the process, and the
// caller's PEM file (see net/trust.h).
CURLcode use_trust(CURL*, void* ssl_ctx, void* user) {
  return install_trust(ssl_ctx, *static_cast<const std::string*>(user)) ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// Where libcurl names no system store: the caller's PEM file added to whatever libcurl loads, so
// both are trusted (CURLOPT_CAINFO would replace the system's instead).
CURLcode add_ca_file(CURL*, void* ssl_ctx, void* user) {
  const auto* path = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (!store || X509_STORE_load_file(store, path->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

// The state of one exchange, reached from libcurl's callbacks.
struct Exchange {
  const Request& request;
  CURL* easy;
  std::vector<std::string>* raw_lines;
  Response response{};
  bool response_began = false;               // a status line arrived
  bool body_began = false;                   // the current response's first body byte arrived
  std::int64_t received = 0;                 // body bytes of the current response
  std::int64_t moved = 0;                    // header and body bytes of every response, for the idle watch
  FetchError stopped_by = FetchError::none;  // why a callback aborted the transfer

  std::int64_t announced() const {
    curl_off_t total = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total) != CURLE_OK) total = -1;
    return total < 0 ? -1 : static_cast<std::int64_t>(total);
  }

  void report_progress() {
    if (request.progress) request.progress(received, announced());
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    try {
      self->moved += static_cast<std::int64_t>(length);
      std::string_view line(data, length);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
      if (line.starts_with("HTTP/")) {
        // A new response begins (after a redirect, a proxy's tunnel reply or an interim
        // reply): only the last one counts.
        self->response_began = true;
        self->response.headers.clear();
        self->response.body.clear();
        if (self->raw_lines) self->raw_lines->clear();
        self->received = 0;
        self->body_began = false;
      } else if (!line.empty()) {
        if (self->raw_lines) self->raw_lines->emplace_back(line);
        auto& headers = self->response.headers;
        if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
          // An obsolete folded line continues the value before it.
          headers.back().value += ' ';
          headers.back().value += trim_blanks(line);
        } else {
          const auto colon = line.find(':');
          headers.push_back({std::string(trim_blanks(line.substr(0, colon))),
                             colon == std::string_view::npos
                                 ? std::string()
                                 : std::string(trim_blanks(line.substr(colon + 1)))});
        }
      }
    } catch (...) {
      self->stopped_by = FetchError::failed;
      return 0;
    }
    return length;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    const std::size_t limit = self->request.body_limit;
    if (limit > 0) {
      // Refused as soon as the announced length says it will not fit, or once it does not.
      const std::int64_t total = self->announced();
      const auto after = static_cast<std::uint64_t>(self->received) + length;
      if ((total >= 0 && static_cast<std::uint64_t>(total) > limit) || after > limit) {
        self->stopped_by = FetchError::too_large;
        return 0;
      }
    }
    try {
      if (!self->body_began) {
        self->body_began = true;
        long status = 0;
        curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &status);
        if (self->request.on_start &&
            !self->request.on_start(static_cast<int>(status), self->response.headers)) {
          self->stopped_by = FetchError::sink_refused;
          return 0;
        }
      }
      if (self->request.sink) {
        if (!self->request.sink(reinterpret_cast<const std::uint8_t*>(data), length)) {
          self->stopped_by = FetchError::sink_refused;
          return 0;
        }
      } else {
        self->response.body.append(data, length);
      }
    } catch (...) {
      self->stopped_by = FetchError::failed;
      return 0;
    }
    self->received += static_cast<std::int64_t>(length);
    self->moved += static_cast<std::int64_t>(length);
    // A caller that cannot take more after this piece stops the reading here. (Refusing a piece
    // instead would have libcurl keep a copy of it for every pause.)
    if (self->request.hold && self->request.hold()) curl_easy_pause(self->easy, CURLPAUSE_RECV);
    return length;
  }

  // Bytes moved either way so far.
  std::int64_t progress_mark() const {
    curl_off_t uploaded = 0;
    if (curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded) != CURLE_OK) uploaded = 0;
    return moved + static_cast<std::int64_t>(uploaded);
  }

  bool connected() const {
    curl_off_t pretransfer = 0;
    return curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK && pretransfer > 0;
  }

  FetchError error_for(CURLcode code) const {
    switch (code) {
      case CURLE_OK:
        return FetchError::none;
      case CURLE_WRITE_ERROR:
      case CURLE_ABORTED_BY_CALLBACK:
        return stopped_by == FetchError::none ? FetchError::failed : stopped_by;
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL:
        return FetchError::bad_request;
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
        return FetchError::unresolved;
      case CURLE_COULDNT_CONNECT:
      case CURLE_GOT_NOTHING:
        return FetchError::refused;
      case CURLE_RECV_ERROR:
      case CURLE_SEND_ERROR:
        // A connection reset before the response began was refused; after, the response broke.
        return response_began ? FetchError::cut_short : FetchError::refused;
      case CURLE_PARTIAL_FILE:
      case CURLE_HTTP2:
      case CURLE_HTTP2_STREAM:
        return FetchError::cut_short;
      case CURLE_OPERATION_TIMEDOUT:
        return FetchError::timed_out;
      case CURLE_TOO_MANY_REDIRECTS:
        return FetchError::redirects;
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_INVALIDCERTSTATUS:
      case CURLE_SSL_CRL_BADFILE:
      case CURLE_SSL_ENGINE_NOTFOUND:
      case CURLE_SSL_ENGINE_SETFAILED:
      case CURLE_SSL_ENGINE_INITFAILED:
      case CURLE_SSL_SHUTDOWN_FAILED:
      case CURLE_USE_SSL_FAILED:
        return FetchError::tls;
      default:
        return FetchError::failed;
    }
  }
};

Response failure(FetchError error, std::string detail) {
  Response response;
  response.error = error;
  response.error_detail = std::move(detail);
  return response;
}

long clamp_ms(long long ms) {
  return static_cast<long>(std::clamp<long long>(ms, 0, LONG_MAX));
}

}  // namespace

std::string_view describe(FetchError error) {
  switch (error) {
    case FetchError::none:
      return "ok";
    case FetchError::bad_request:
      return "bad request";
    case FetchError::unresolved:
      return "unresolved";
    case FetchError::refused:
      return "refused";
    case FetchError::timed_out:
      return "timed out";
    case FetchError::cut_short:
      return "cut short";
    case FetchError::too_large:
      return "too large";
    case FetchError::sink_refused:
      return "sink refused";
    case FetchError::tls:
      return "tls";
    case FetchError::redirects:
      return "too many redirects";
    case FetchError::abandoned:
      return "abandoned";
    case FetchError::refused_by_policy:
      return "refused by policy";
    case FetchError::failed:
      break;
  }
  return "failed";
}

std::string_view header_value(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (same_name(h.name, name)) return h.value;
  }
  return {};
}

std::string_view Response::header(std::string_view name) const {
  return header_value(headers, name);
}

std::vector<std::pair<std::string, std::string>> Response::cookies() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : headers) {
    if (!same_name(h.name, "Set-Cookie")) continue;
    // Only the first name=value pair counts; the attributes after it are the browser's.
    const std::string_view item = std::string_view(h.value).substr(0, h.value.find(';'));
    const auto equals = item.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = trim_blanks(item.substr(0, equals));
    if (name.empty()) continue;
    out.emplace_back(std::string(name), std::string(trim_blanks(item.substr(equals + 1))));
  }
  return out;
}

struct Session::Handles {
  MultiHandle multi{};
  EasyHandle easy{};
};

Session::Session() {
  if (!curl_ready()) return;
  try {
    auto handles = std::make_unique<Handles>();
    handles->multi.reset(curl_multi_init());
    handles->easy.reset(curl_easy_init());
    if (handles->multi && handles->easy) handles_ = std::move(handles);
  } catch (...) {
    handles_.reset();
  }
}

Session::~Session() = default;

bool Session::valid() const {
  return handles_ != nullptr;
}

namespace {

// One exchange's options on an easy handle, and everything they point to: the header lists,
// the error text and the state the callbacks reach. Lives as long as the transfer.
struct Prepared {
  Prepared(const Request& request, CURL* easy, std::vector<std::string>* raw_lines)
      : x{request, easy, raw_lines} {}
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;

  // Sets the handle's options; the failure when the request cannot be made as given.
  std::optional<Response> set_up();
  // What the exchange came to once libcurl reported it done with `result`.
  Response finish(CURLcode result);

  Exchange x;
  std::string url;
  List server_list;
  List proxy_list;
  List connect_list;
  char error_text[CURL_ERROR_SIZE] = {};
  std::optional<OutboundGuard> guard;  // its callbacks are the handle's while the exchange runs
};

std::optional<Response> Prepared::set_up() {
  const Request& request = x.request;
  CURL* h = x.easy;
  const std::string_view method = method_name(request.method);
  url = wire_url(request.url);
  if (url.empty() || method.empty()) return failure(FetchError::bad_request, "no URL or method");
  if (request.proxy_mode == ProxyMode::named && request.proxy.empty()) {
    return failure(FetchError::bad_request, "a named proxy without an address");
  }

  // Only what the caller set goes out: libcurl's own Accept, form Content-Type and
  // "Expect: 100-continue" are removed. A Proxy-Authorization line goes to the proxy only.
  bool ok = true;
  bool has_accept = false;
  bool has_type = false;
  for (const auto& header : request.headers) {
    if (!header_allowed(header))
      return failure(FetchError::bad_request, "refused header line: " + header.name);
    has_accept = has_accept || same_name(header.name, "Accept");
    has_type = has_type || same_name(header.name, "Content-Type");
    // "Name;" is libcurl's spelling of a header with an empty value.
    const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    ok = ok && append(same_name(header.name, "Proxy-Authorization") ? proxy_list : server_list, line);
  }
  ok = ok && append(server_list, "Expect:");
  if (!has_accept) ok = ok && append(server_list, "Accept:");
  if (!has_type) ok = ok && append(server_list, "Content-Type:");
  for (const auto& entry : request.connect_to)
    ok = ok && append(connect_list, entry);

  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK;
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_ERRORBUFFER, error_text);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, static_cast<long>(std::max(0, request.max_redirects)));
  if (request.version == HttpVersion::http10)
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  if (request.version == HttpVersion::http11)
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (request.connect_timeout_ms > 0) set(CURLOPT_CONNECTTIMEOUT_MS, clamp_ms(request.connect_timeout_ms));
  if (request.total_timeout_ms > 0) set(CURLOPT_TIMEOUT_MS, clamp_ms(request.total_timeout_ms));

  // Only a host the entries send elsewhere goes around the proxy; every other one (the rest of
  // the entries' list is the program's, carried by all its requests) keeps the user's proxy.
  if (connects_elsewhere(url, request.connect_to) || request.proxy_mode == ProxyMode::none) {
    set(CURLOPT_PROXY, "");
  } else if (request.proxy_mode == ProxyMode::named) {
    set(CURLOPT_PROXY, request.proxy.c_str());
    // An empty list overrides the environment's no_proxy: a named proxy serves every host.
    set(CURLOPT_NOPROXY, "");
  }
  if (!request.proxy_user.empty()) {
    set(CURLOPT_PROXYUSERNAME, request.proxy_user.c_str());
    set(CURLOPT_PROXYPASSWORD, request.proxy_password.c_str());
    set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
  if (connect_list) set(CURLOPT_CONNECT_TO, connect_list.get());

  if (system_trust_named()) {
    set(CURLOPT_SSL_CTX_FUNCTION, &use_trust);
    set(CURLOPT_SSL_CTX_DATA, &request.ca_file);
    // The store comes from use_trust alone: libcurl reads no file into it and keeps no store of
    // its own that would take its place.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
  } else if (!request.ca_file.empty()) {
    set(CURLOPT_SSL_CTX_FUNCTION, &add_ca_file);
    set(CURLOPT_SSL_CTX_DATA, &request.ca_file);
    set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
  }
  if (!request.ca_file.empty()) {
    // The extra trust stays with this exchange: no session or connection of it serves another one.
    set(CURLOPT_SSL_SESSIONID_CACHE, 0L);
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
  }

  const bool head = request.method == Method::head;
  if (head) {
    set(CURLOPT_NOBODY, 1L);
  } else if (request.method == Method::post) {
    set(CURLOPT_POST, 1L);
  } else if (request.method == Method::get && request.body.empty()) {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
  }
  const bool with_body =
      request.method == Method::post || request.method == Method::put || (!head && !request.body.empty());
  if (with_body) {
    // libcurl reads the caller's buffer while the transfer runs; no copy is needed.
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(CURLOPT_POSTFIELDS, request.body.data());
  }

  // A body streamed to a sink is a video or the like: bigger pieces, fewer callbacks and reads.
  if (request.sink) set(CURLOPT_BUFFERSIZE, 256L * 1024);
  set(CURLOPT_HTTPHEADER, server_list.get());
  // Proxy credentials go to the proxy and never through a tunnel to the server.
  set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  set(CURLOPT_PROXYHEADER, proxy_list.get());
  set(CURLOPT_HEADERFUNCTION, &Exchange::on_header);
  set(CURLOPT_HEADERDATA, &x);
  set(CURLOPT_WRITEFUNCTION, &Exchange::on_body);
  set(CURLOPT_WRITEDATA, &x);
  // The outbound policy: the URL now, then each hop's name and port and the address connected to.
  if (request.policy) {
    using Proxy = OutboundGuard::Proxy;
    const bool direct = request.proxy_mode == ProxyMode::none || connects_elsewhere(url, request.connect_to);
    guard.emplace(*request.policy, h,
                  direct                                   ? Proxy::none
                  : request.proxy_mode == ProxyMode::named ? Proxy::named
                                                           : Proxy::environment);
    if (!guard->admits(url)) return failure(FetchError::refused_by_policy, guard->refusal());
    ok = ok && guard->install();
  }
  if (!ok) return failure(FetchError::bad_request, "libcurl refused an option");
  return std::nullopt;
}

Response Prepared::finish(CURLcode result) {
  CURL* h = x.easy;
  const bool head = x.request.method == Method::head;
  Response& response = x.response;
  response.error = x.error_for(result);
  if (response.error != FetchError::none) {
    response.error_detail = error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(result);
  }
  if (guard && response.error != FetchError::none && !guard->refusal().empty()) {
    response.error = FetchError::refused_by_policy;
    response.error_detail = guard->refusal();
  }
  long code = 0;
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK)
    response.status = static_cast<int>(code);
  if (const char* effective = nullptr;
      curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    response.effective_url = effective;
  }
  const std::int64_t announced = x.announced();
  response.complete =
      response.error == FetchError::none && (head || announced < 0 || announced == x.received);
  x.report_progress();
  return std::move(x.response);
}

}  // namespace

Response Session::run(const Request& request, std::vector<std::string>* raw_header_lines) {
  if (raw_header_lines) raw_header_lines->clear();
  if (!handles_) return failure(FetchError::failed, "libcurl could not be set up");
  CURL* h = handles_->easy.get();
  curl_easy_reset(h);
  Prepared prepared(request, h, raw_header_lines);
  Exchange& x = prepared.x;
  char* error_text = prepared.error_text;
  // The handle serves the next exchange too: nothing may point into this one once it is gone.
  struct Unhook {
    CURL* h;
    ~Unhook() {
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
      curl_easy_setopt(h, CURLOPT_PROXYHEADER, nullptr);
      curl_easy_setopt(h, CURLOPT_CONNECT_TO, nullptr);
      curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
      curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    }
  } unhook{h};
  if (std::optional<Response> refused = prepared.set_up()) return std::move(*refused);

  // Runs the transfer, giving the progress callback its turns while waiting. Once connected,
  // a transfer that moves no byte for the idle limit is given up; one that keeps moving runs
  // as long as it takes. (libcurl's low-speed check averages over whole seconds and cut bodies
  // that arrived steadily but slowly, so the idle time is watched here instead.)
  CURLcode result = CURLE_FAILED_INIT;
  {
    CURLM* m = handles_->multi.get();
    if (curl_multi_add_handle(m, h) != CURLM_OK)
      return failure(FetchError::failed, "libcurl refused the transfer");
    struct Detach {
      CURLM* m;
      CURL* e;
      ~Detach() { curl_multi_remove_handle(m, e); }
    } detach{m, h};

    const auto idle = std::chrono::milliseconds(std::max(0, request.idle_timeout_ms));
    auto last_report = std::chrono::steady_clock::now();
    auto last_move = last_report;
    std::int64_t mark = -1;
    int running = 1;
    bool idle_expired = false;
    bool abandoned = false;
    while (running > 0) {
      if (request.abandoned && request.abandoned()) {
        abandoned = true;
        break;
      }
      if (curl_multi_perform(m, &running) != CURLM_OK) break;
      const auto now = std::chrono::steady_clock::now();
      if (now - last_report >= kProgressInterval) {
        last_report = now;
        x.report_progress();
      }
      if (const std::int64_t moved_now = x.progress_mark(); moved_now != mark || !x.connected()) {
        mark = moved_now;
        last_move = now;
      } else if (running > 0 && idle.count() > 0 && now - last_move > idle) {
        idle_expired = true;
        break;
      }
      if (running > 0 &&
          curl_multi_poll(m, nullptr, 0, static_cast<int>(kProgressInterval.count()), nullptr) != CURLM_OK) {
        break;
      }
    }
    if (abandoned) {
      result = CURLE_ABORTED_BY_CALLBACK;
      x.stopped_by = FetchError::abandoned;
      std::snprintf(error_text, CURL_ERROR_SIZE, "abandoned by the caller");
    } else if (idle_expired) {
      result = CURLE_OPERATION_TIMEDOUT;
      std::snprintf(error_text, CURL_ERROR_SIZE, "no byte moved for %d ms", request.idle_timeout_ms);
    } else {
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(m, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == h) result = message->data.result;
      }
    }
  }
  return prepared.finish(result);
}

struct Transfer::State {
  explicit State(Request request_in) : request(std::move(request_in)) {}
  Request request;
  EasyHandle easy{};
  std::unique_ptr<Prepared> prepared{};
  std::optional<Response> refused{};
  ~State() { easy.reset(); }  // before what its options point to
};

Transfer::Transfer(Request request) : state_(std::make_unique<State>(std::move(request))) {
  if (!curl_ready()) {
    state_->refused = failure(FetchError::failed, "libcurl could not be set up");
    return;
  }
  state_->easy.reset(curl_easy_init());
  if (!state_->easy) {
    state_->refused = failure(FetchError::failed, "libcurl could not be set up");
    return;
  }
  state_->prepared = std::make_unique<Prepared>(state_->request, state_->easy.get(), nullptr);
  state_->refused = state_->prepared->set_up();
  if (state_->refused) state_->easy.reset();
}

Transfer::~Transfer() = default;

void* Transfer::handle() const {
  return state_->easy.get();
}

Response Transfer::refusal() const {
  return state_->refused ? *state_->refused : Response{};
}

std::int64_t Transfer::moved() const {
  return state_->prepared && state_->easy ? state_->prepared->x.progress_mark() : 0;
}

bool Transfer::connected() const {
  return state_->prepared && state_->easy && state_->prepared->x.connected();
}

Response Transfer::finish(int code) {
  if (state_->refused) return *state_->refused;
  return state_->prepared->finish(static_cast<CURLcode>(code));
}

Response Transfer::time_out(int idle_ms) {
  if (state_->refused) return *state_->refused;
  std::snprintf(state_->prepared->error_text, CURL_ERROR_SIZE, "no byte moved for %d ms", idle_ms);
  return state_->prepared->finish(CURLE_OPERATION_TIMEDOUT);
}

Response fetch(const Request& request) {
  try {
    Session session;
    return session.run(request);
  } catch (...) {
    // Only memory can run out here.
    return failure(FetchError::failed, "out of memory");
  }
}

}  // namespace net
