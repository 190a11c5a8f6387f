#pragma once
// The exchange with the parse service: the front-end page's cookies, and the signed form posted
// to a site's path with the reply decoded into a document. Nothing here looks at statuses,
// reads the window or tells the user anything.

#include <cstddef>
#include <string_view>

#include "net/decode.h"
#include "net/fetch.h"
#include "net/text.h"
#include "resolve/site_table.h"
#include "script/json_document.h"

namespace resolve {

// Bodies kept whole in memory (the front-end page, the reply, a cover) are given up past this:
// a server that never stops sending would otherwise take all the process's memory with it.
inline constexpr std::size_t kMaxHeldBody = net::kMaxInflatedSize;

// The nine header lines sent with every request to the API host, joined by CR LF.
net::Text service_header_block();

// The cookies the front-end page sets, as "name=value; name=value".
net::Text fetch_service_cookies(const net::TransferProgress& progress = {});

// Posts `body` with the header block and `cookies` to the rule's path and loads the decoded
// reply into `document`. Cookies the reply sets are merged into `cookies`.
void query_parse_service(const SiteRule& rule, const net::Text& body, net::Text& cookies,
                         script::JsonDocument& document, const net::TransferProgress& progress = {});

// A link that already is a video address by its row (Xiaoying's); it is never sent to the service.
bool is_video_address(const SiteRule& rule, std::string_view link);

}  // namespace resolve
