#pragma once
// web_request: every HTTP exchange of the program, in one synchronous call.
//
//   net::Text cookies;
//   net::Bytes page = net::web_request({.url = u, .method = 1, .body = form, .cookies = &cookies});
//
// The request goes out with the caller's header lines completed by the program's defaults
// (Accept, Referer = the URL, Accept-Language, User-Agent, and for POST a form Content-Type),
// which are written back into *headers. The cookies the response sets are collected and, when
// `cookies` is given and auto_merge holds, merged into it. Nothing throws and nothing is shown:
// a failure shows as empty Bytes, empty header text and status 0, and out_error says why.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/fetch.h"
#include "net/http_request.h"
#include "net/text.h"

namespace net {

// Method numbers: 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE, 6 TRACE, 7 CONNECT;
// anything else is GET.
struct WebRequest {
  Text url{};
  int method = 0;
  Text body{};               // sent when body_bytes is empty
  Text* cookies{};           // in/out: the Cookie header when non-empty; receives the merged list
  Text* out_cookies{};       // cookies the response set, name=value joined by "; " (or the merge)
  Text* headers{};           // in/out: extra header lines joined by CR LF; receives the full set
  Text* out_headers{};       // response header lines joined by CR LF, "Set-Cookie" spelled so
  int* out_status{};         // HTTP status, 0 when nothing came back
  bool no_redirect = false;  // return a redirect response instead of following it
  Bytes body_bytes{};        // sent instead of body when it holds a byte
  Text proxy{};              // a named proxy; empty: the environment's proxy settings
  int timeout = 0;           // seconds; -1 leaves the request object's own; 0 or < -1: 15
  Text proxy_user{};         // with proxy: Basic credentials for the proxy
  Text proxy_password{};
  int proxy_auth = 1;  // 1: send the proxy credentials; other values: send none
  // An object of the caller's to use instead of a new one; a given empty one makes the
  // request fail as a failed creation would after the header lines were completed.
  std::optional<std::shared_ptr<HttpRequest>> request_object{};
  bool auto_merge = true;  // merge the response's cookies into *cookies

  // Watching the transfer (downloads). on_progress: received and announced body bytes (-1:
  // unknown), at least every ~100 ms while waiting. body_sink: takes the body as it arrives
  // instead of the result; false aborts. out_complete: true only when the transfer succeeded
  // and every announced byte arrived. body_limit: a body past this many bytes (0: no bound)
  // fails the request. out_error: why the request failed, FetchError::none when it did not.
  // on_start: the final response's status and header lines, before its first body byte (a
  // resumed download decides there whether the body continues its part file); false aborts.
  TransferProgress on_progress{};
  BodySink body_sink{};
  ResponseStart on_start{};
  bool* out_complete{};
  std::size_t body_limit = 0;
  FetchError* out_error{};
  std::string ca_file{};  // a PEM file trusted besides the system's store; empty: the store alone
};

// The response body; empty when nothing came back (or when body_sink took it).
Bytes web_request(const WebRequest& request) noexcept;

// Connect-to entries ("HOST:PORT:ADDRESS:PORT") that every web_request from now on carries: how
// the program reaches a parse service of its own under the service's host names. A request goes
// around the proxy only where its host and port match an entry; everything else keeps the
// user's proxy. Empty (the start): none. Thread-safe.
void set_program_routes(std::vector<std::string> entries);
std::vector<std::string> program_routes();

// Every web_request also trusts the PEM file named by VIDPARSE_CA_FILE (users behind an
// inspecting proxy), besides the system's store.
inline constexpr const char* kCaFileVariable = "VIDPARSE_CA_FILE";

// Makes every spelling of "Set-Cookie" in `response_headers` exactly "Set-Cookie", in place,
// and returns the name=value items of its Set-Cookie lines joined by "; ", attributes dropped.
Text collect_response_cookies(Text& response_headers);

}  // namespace net
