#pragma once
// GET /relay/<token>: streams the upstream address a token names, with the headers its host
// insists on. The body goes from the upstream connection to the client as it arrives and is
// never held whole; a Range request is answered 206 from a ranged upstream request (or by
// skipping, when the upstream does not announce ranges). Only tokens this service signed and
// that have not expired are served: it is not an open proxy.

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

// Fills `res` for the token; the body (if any) is sent by a content provider as httplib writes
// the response. The returned Reply's note is for the log.
std::string serve_relay(const Keys& keys, const UpstreamOptions& options, const std::atomic<bool>& stopping,
                        std::string_view token, std::string_view range_header, httplib::Response& res);

}  // namespace service::detail
