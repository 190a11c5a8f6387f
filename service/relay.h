#pragma once
// GET /relay/<token>: streams the upstream address a token names, with the headers its host
// insists on. One upstream GET per client request, the client's Range passed on as asked; its
// status, type and Content-Range are checked before the client gets a byte, so an upstream
// refusal is a 502 and never a body under 200. The body goes from the upstream connection to
// the client as it arrives and is never held whole. Only tokens this service signed and that
// have not expired are served: it is not an open proxy.

#include <httplib.h>

#include <atomic>
#include <string>
#include <string_view>

#include "service/keys.h"
#include "service/service.h"
#include "service/upstream.h"

namespace service::detail {

// A parsed single "bytes=" range; first and last inclusive, resolved against the length.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};
enum class RangeResult { none, ok, unsatisfiable };
// Reads a Range header against a body of `length` bytes. Several ranges, or a unit other than
// bytes, count as none: the whole body is sent, as a server may.
RangeResult parse_range(std::string_view header, std::uint64_t length, ByteRange& range);

// Whether a Content-Type may go out of the relay: video, audio, pictures (not SVG, which runs
// script), raw bytes and the HLS and DASH playlists. Parameters and letter case do not matter.
bool relayable_type(std::string_view content_type);

// Fills `res` for the token; the body (if any) is sent by a content provider as httplib writes
// the response. The returned text is a note for the log.
std::string serve_relay(const Keys& keys, const UpstreamOptions& options, const std::atomic<bool>& stopping,
                        std::string_view token, std::string_view range_header, httplib::Response& res);

}  // namespace service::detail
