#pragma once
// GET /relay/<token>: streams the upstream address a token names, with the headers its host
// insists on. One upstream GET per client request, the client's Range passed on as asked; its
// status, type and Content-Range are checked before the client gets a byte, so an upstream
// refusal is a 502 and never a body under 200. The body goes from the upstream connection to
// the client as it arrives and is never held whole. Only tokens this service signed and that
// have not expired are served: it is not an open proxy.

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "service/curl_loop.h"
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

struct RelayContext {
  // Called once the answer is decided, before its first byte goes out (so a client that reads
  // the log after its reply finds the line there).
  std::function<void(int status, std::string_view note)> log;
  const Keys& keys;
  const UpstreamOptions& options;
  CurlLoop& curl;
  std::chrono::milliseconds write_time;
};

struct RelayAsk {
  std::string token;
  std::string range;  // the client's Range header, empty when none
  unsigned version = 11;
  bool keep_alive = true;
  bool head = false;  // HEAD: the reply's head alone
};

struct RelayAnswer {
  int status = 0;
  std::string cut{};          // why the body ended short ("client gone"), empty when it did not
  bool connection_ok = true;  // false: the reply was cut and the connection must close
};

// Answers one relay request on `stream`: the upstream is asked on the loop (libcurl's multi
// interface), its body passes through a bounded buffer, and a client that stops reading pauses
// the upstream transfer instead of holding anything else.
boost::asio::awaitable<RelayAnswer> serve_relay(const RelayContext& context, boost::beast::tcp_stream& stream,
                                                const RelayAsk& ask);

}  // namespace service::detail
