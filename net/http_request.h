#pragma once
// The HTTP request object behind web_request: one configurable, reusable request.
//
// Use: optionally SetTimeouts and SetProxy, then Open, SetRequestHeader and the per-request
// settings, then Send once; read ResponseBody, GetallResponseHeaders, Status and Error. Opening
// again starts a new request on the same object (its connections are reused).
//
// Texts are GBK. URLs cross to the wire as UTF-8 with spaces and non-ASCII characters
// percent-encoded, as a browser sends them; header values and text bodies as UTF-8. Response
// header text that is UTF-8 comes back as GBK, other bytes as they are.
//
// Transfers are synchronous and run through net::fetch's machinery, so certificates are always
// verified against the system's store; there is no setting that turns that off. Nothing here
// throws; a failed operation returns false or leaves the empty value to read.

#include <cstddef>
#include <memory>
#include <string_view>

#include "net/fetch.h"
#include "net/text.h"

namespace net {

// Hops followed before a chain of redirects counts as a failure.
inline constexpr int kMaxRedirects = 10;

// Watchers of one transfer. progress runs on the sending thread at least every ~100 ms while
// Send waits (the window paints from it); received counts body bytes of the current response,
// total is its announced length or -1. With sink set, body bytes go there as they arrive
// instead of into ResponseBody; a false return aborts the transfer. A body past body_limit
// bytes (0: no bound) fails the request with FetchError::too_large. on_start sees the final
// response's status and header lines before its first body byte; false aborts.
struct TransferHooks {
  TransferProgress progress{};
  BodySink sink{};
  ResponseStart on_start{};
  std::size_t body_limit = 0;
};

class HttpRequest {
 public:
  // Empty when libcurl cannot be set up.
  static std::shared_ptr<HttpRequest> Create();

  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // Milliseconds; 0 or less adds no bound of its own. Resolve plus connect bound the connection
  // phase (the TLS handshake included); the longer of send and receive bounds how long the
  // connected transfer may go without moving a byte, never its total length. Kept across Open.
  // A new object starts with 0, 60000, 30000, 30000.
  void SetTimeouts(int resolve_ms, int connect_ms, int send_ms, int receive_ms);

  // Kept across Open; a new object starts with ProxyMode::environment. ProxyMode::named with an
  // address that is empty once trimmed means the environment's settings.
  void SetProxy(ProxyMode mode, std::string_view proxy = {});

  // Starts a new request: drops the headers, settings, hooks and response of the last one.
  // False for an empty URL.
  bool Open(Method method, std::string_view url);

  // Sets a header; setting a name again (any letter case) replaces its value. Refused: an
  // empty or malformed name, a value with a line break, and Content-Length, Expect and
  // Transfer-Encoding (the body's real length always goes out). Proxy-Authorization goes to
  // the proxy only.
  bool SetRequestHeader(std::string_view name, std::string_view value);

  // For the request opened last. Opening starts with redirects followed and HttpVersion::any.
  void SetFollowRedirects(bool follow);
  void SetVersion(HttpVersion version);
  void SetTransferHooks(TransferHooks hooks);
  // For the request opened last: Request::connect_to, and a PEM file trusted besides the
  // system's store (a proxy that inspects TLS).
  void SetConnectTo(std::vector<std::string> entries);
  void SetCaFile(std::string path);

  // Sends the request with the body whole (HEAD sends none) and waits for the response.
  // False when no complete response arrived; the reads below are empty then, and Error says why.
  bool Send(std::string_view body = {});
  bool Send(const Bytes& body);

  const Bytes& ResponseBody() const;
  // Header lines of the final response (status line excluded) joined by CR LF.
  Text GetallResponseHeaders() const;
  int Status() const;
  // True when the last Send succeeded and, where the response announced its length, that
  // many body bytes arrived.
  bool Complete() const;
  // Why the last Send failed; FetchError::none after one that succeeded, bad_request when
  // nothing was opened.
  FetchError Error() const;

 private:
  struct Impl;
  explicit HttpRequest(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

}  // namespace net
