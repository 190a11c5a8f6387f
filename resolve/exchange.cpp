/*
 * Builds the two HTTP exchanges with the parse service. The first is a GET of the front-end root
 * whose only product is its cookies. The second is a POST of the signed form to the API host,
 * whose reply is inflated, converted and parsed into the caller's document. Both call
 * prepare_service_route first, both refuse redirects, and both cap held bodies at kMaxHeldBody.
 */
#include "resolve/exchange.h"

#include "net/decode.h"
#include "net/web_request.h"
#include "resolve/hosts.h"
#include "resolve/service_route.h"

namespace resolve {
namespace {

net::Text http_address(std::string_view host, std::string_view path) {
  return "http://" + net::Text(host) + net::Text(path);
}

}  // namespace

net::Text service_header_block() {
  return "Accept: application/json, text/javascript, */*; q=0.01\r\n"
         "Accept-Encoding: gzip, deflate\r\n"
         "Accept-Language: zh-CN,zh;q=0.9\r\n"
         "Connection: keep-alive\r\n"
         "Content-Length: 245\r\n"
         "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n"
         "Host: " +
         net::Text(hosts::kApiHost) +
         "\r\n"
         "Origin: http://" +
         net::Text(hosts::kFrontEndHost) +
         "\r\n"
         "User-Agent: Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/66.0.3359.181 Safari/537.36";
}

net::Text fetch_service_cookies(const net::TransferProgress& progress) {
  prepare_service_route();
  net::Text cookies;
  // The page itself is not used, but it comes whole before its cookies count.
  net::web_request({.url = http_address(hosts::kFrontEndHost, "/"),
                    .out_cookies = &cookies,
                    .no_redirect = true,
                    .on_progress = progress,
                    .body_limit = kMaxHeldBody});
  return cookies;
}

void query_parse_service(const SiteRule& rule, const net::Text& body, net::Text& cookies,
                         script::JsonDocument& document, const net::TransferProgress& progress) {
  prepare_service_route();
  net::Text headers = service_header_block();
  // web_request completes these headers. Accept, Accept-Language, User-Agent and Content-Type are
  // already in the block, so only a Referer naming the URL is added. The cookies are sent and
  // receive the merge with the reply's cookies.
  const net::Bytes reply = net::web_request({.url = http_address(hosts::kApiHost, rule.service_path),
                                             .method = 1,
                                             .body = body,
                                             .cookies = &cookies,
                                             .headers = &headers,
                                             .no_redirect = true,
                                             .on_progress = progress,
                                             .body_limit = kMaxHeldBody});
  // When the outcome is not_compressed the raw reply is parsed; any other outcome uses the
  // inflated data, and either way it is converted from UTF-8 before Parse.
  const net::Inflated json = net::inflate_body(reply);
  // A service that answers uncompressed is still answering.
  document.Parse(net::utf8_to_gbk(json.outcome == net::InflateOutcome::not_compressed ? reply : json.data));
}

bool is_video_address(const SiteRule& rule, std::string_view link) {
  // A row with an empty marker never makes a link a direct address, whatever the link holds.
  return !rule.direct_video_marker.empty() && net::contains(link, rule.direct_video_marker);
}

}  // namespace resolve
