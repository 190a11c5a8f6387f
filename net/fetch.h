#pragma once
// fetch: one HTTP exchange that returns what happened as a value.
//
//   net::Response r = net::fetch({.url = "https://example.org/a", .body_limit = 8 << 20});
//   if (!r) log(net::describe(r.error));
//
// Everything here is bytes on the wire: the URL, header lines and bodies go out as given (a URL
// with spaces or non-ASCII bytes is percent-encoded as a browser would), response headers come
// back as they arrived. Converting to and from the window's GBK texts is web_request's business.
// Nothing throws.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

struct OutboundPolicy;

// Received body bytes and the announced length (-1: unknown), at least every ~100 ms while a
// transfer waits.
using TransferProgress = std::function<void(std::int64_t received, std::int64_t total)>;
// Takes the body as it arrives instead of Response::body; false aborts the transfer.
using BodySink = std::function<bool(const std::uint8_t* data, std::size_t size)>;
struct Header;
// Sees the final response's status and header lines once they are complete, before its first
// body byte goes to the sink (not called for an empty body); false aborts the transfer.
using ResponseStart = std::function<bool(int status, const std::vector<Header>& headers)>;

// In this order: web_request's method numbers 0 to 7 name them.
enum class Method { get, post, head, put, options, del, trace, connect };
enum class HttpVersion { any, http10, http11 };
enum class ProxyMode {
  environment,  // http_proxy / https_proxy / all_proxy / no_proxy, as libcurl reads them
  none,         // straight to the host whatever the environment says
  named,        // Request::proxy, for every host (no_proxy does not apply)
};

enum class FetchError {
  none,
  bad_request,   // the request could not be made (empty or malformed URL, bad header line)
  unresolved,    // the host name (or the proxy's) did not resolve
  refused,       // the connection was refused or reset before a response
  timed_out,     // connecting, or no byte moved for longer than the idle limit
  cut_short,     // the response ended before its announced length, or the connection broke
  too_large,     // the body passed Request::body_limit
  sink_refused,  // Request::sink returned false
  tls,           // handshake or certificate verification failed
  redirects,     // more redirects than Request::max_redirects
  abandoned,     // Request::abandoned said the caller no longer wants it
  failed,        // anything else libcurl reports
  // Request::policy refused the URL, a redirect hop or the address; error_detail names the rule.
  refused_by_policy,
};

// A short English word for logs and error details: "refused", "timed out", ...
std::string_view describe(FetchError error);

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string url{};
  Method method = Method::get;
  std::vector<Header> headers{};  // sent as given; libcurl adds only Host and, for a body, its length
  std::string body{};
  HttpVersion version = HttpVersion::any;

  bool follow_redirects = false;  // false: a 3xx comes back as the response (read Location)
  int max_redirects = 10;

  int connect_timeout_ms = 15000;  // resolve + connect + TLS handshake; 0: no bound
  int idle_timeout_ms = 15000;     // longest stretch without a byte moving; 0: no bound
  int total_timeout_ms = 0;        // whole exchange; 0: no bound

  ProxyMode proxy_mode = ProxyMode::environment;
  std::string proxy{};  // with ProxyMode::named: "http://host:port"
  std::string proxy_user{};
  std::string proxy_password{};

  // Certificates are always verified: against the system store, plus this PEM file when set.
  std::string ca_file{};
  // libcurl's connect-to entries, "HOST:PORT:CONNECT-HOST:CONNECT-PORT": a host reached at
  // another address. A request whose host and port match an entry goes straight there (with
  // any redirect it follows), never through a proxy; any other keeps the proxy settings.
  std::vector<std::string> connect_to{};

  std::size_t body_limit = 0;  // 0: no bound; past it the transfer stops with too_large
  BodySink sink{};
  ResponseStart on_start{};
  TransferProgress progress{};
  // Asked between turns (at least every ~50 ms): true gives the exchange up (FetchError::abandoned),
  // for a caller whose own client has gone.
  std::function<bool()> abandoned{};
  // Only for a Transfer driven by the caller: asked after each piece of body went to the sink;
  // true pauses the reading until the caller resumes it with curl_easy_pause(handle,
  // CURLPAUSE_CONT). A piece already read may still come to the sink meanwhile.
  std::function<bool()> hold{};

  // Where the exchange may go (net/outbound.h); null: anywhere.
  std::shared_ptr<const OutboundPolicy> policy{};
};

// After a failure, status, headers and body hold what had arrived before it (a body cut short,
// the 200 of a transfer that then stalled); only `error` says whether to trust them.
struct Response {
  FetchError error = FetchError::none;
  std::string error_detail{};     // libcurl's own words, for logs
  int status = 0;                 // 0 when no response arrived
  std::vector<Header> headers{};  // of the final response, in order, as received
  std::string body{};             // empty when a sink took it
  std::string effective_url{};    // after any redirects followed
  // Every announced byte arrived (or none was announced and the transfer ended cleanly).
  bool complete = false;

  explicit operator bool() const { return error == FetchError::none; }
  // The first header of that name, any letter case; empty when absent.
  std::string_view header(std::string_view name) const;
  // name=value of every Set-Cookie line, attributes dropped, in order.
  std::vector<std::pair<std::string, std::string>> cookies() const;
};

// The first header of that name in `headers`, any letter case; empty when absent.
std::string_view header_value(const std::vector<Header>& headers, std::string_view name);

// Thread-safe: each call uses its own handle.
Response fetch(const Request& request);

// One exchange set up exactly as fetch() sets it up (headers, proxy and no_proxy, trust,
// time-outs, callbacks) on a handle of its own, for a caller that drives libcurl's multi
// interface from its own event loop. The caller adds handle() to its multi handle, watches
// the idle time with moved(), and once libcurl reports the transfer done, removes it and calls
// finish() with the CURLcode. The request is kept inside; the sink and on_start are called
// from the caller's loop.
class Transfer {
 public:
  explicit Transfer(Request request);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  void* handle() const;        // the CURL easy handle; null when the request could not be set up
  Response refusal() const;    // why, when handle() is null
  std::int64_t moved() const;  // header and body bytes so far, either way
  bool connected() const;
  Response finish(int curl_code);
  Response time_out(int idle_ms);  // ended by the caller's idle watch

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace net
