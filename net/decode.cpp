#include "net/decode.h"

#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <array>
#include <utility>

#include "net/codepage.h"

namespace net {
namespace {

constexpr std::size_t kChunkSize = 8192;

constexpr int kGzipWindow = 15 + 16;
constexpr int kZlibWindow = 15;

// Owns one inflate stream for the length of an inflate_body call.
class Inflater {
 public:
  explicit Inflater(int window_bits) { ready_ = inflateInit2(&stream_, window_bits) == Z_OK; }
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool ready() const { return ready_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

bool gzip_magic(const Bytes& input) {
  return input.size() >= 2 && input[0] == 0x1F && input[1] == 0x8B;
}

// RFC 1950: deflate with a window of at most 32 KiB, and a header that is a multiple of 31.
bool zlib_header(const Bytes& input) {
  return input.size() >= 2 && (input[0] & 0x0F) == 8 && (input[0] >> 4) <= 7 &&
         (input[0] * 256 + input[1]) % 31 == 0;
}

struct Run {
  int status = Z_OK;  // the last inflate result
  std::size_t read = 0;
  bool too_large = false;
};

// Inflates into `out` until the stream ends, fails, or gets no further.
Run run_inflate(const Bytes& input, int window_bits, Bytes& out) {
  Run run;
  Inflater inflater(window_bits);
  if (!inflater.ready()) {
    run.status = Z_MEM_ERROR;
    return run;
  }
  z_stream& stream = inflater.stream();
  std::array<Bytef, kChunkSize> buffer{};
  for (;;) {
    const std::size_t chunk = std::min(kChunkSize, input.size() - run.read);
    stream.next_in = input.data() + run.read;
    stream.avail_in = static_cast<uInt>(chunk);
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());

    run.status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t consumed = chunk - stream.avail_in;
    const std::size_t produced = buffer.size() - stream.avail_out;

    if (produced > kMaxInflatedSize - out.size()) {
      run.too_large = true;
      return run;
    }
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(produced));
    run.read += consumed;

    // Stream end and errors stop here; so does a stream cut short, once a call gets nowhere.
    if (run.status != Z_OK) break;
    if (consumed == 0 && produced == 0) break;
  }
  return run;
}

}  // namespace

Inflated inflate_body(const Bytes& input) {
  Inflated result;
  const bool gzip = gzip_magic(input);
  if (!gzip && !zlib_header(input)) return result;
  const Run run = run_inflate(input, gzip ? kGzipWindow : kZlibWindow, result.data);
  if (run.too_large) {
    result.data.clear();
    result.outcome = InflateOutcome::too_large;
  } else if (run.status == Z_STREAM_END && (gzip || run.read == input.size())) {
    // Bytes after a whole gzip stream are the server's slip, not part of the reply.
    result.outcome = InflateOutcome::ok;
  } else if (gzip) {
    result.outcome = InflateOutcome::broken;
  } else {
    result.data.clear();
    result.outcome = InflateOutcome::not_compressed;
  }
  return result;
}

Bytes gzip_decode(const Bytes& input) {
  Inflated inflated = inflate_body(input);
  const bool kept = inflated.outcome == InflateOutcome::ok || inflated.outcome == InflateOutcome::broken;
  return kept ? std::move(inflated.data) : Bytes();
}

Text utf8_to_gbk(const Bytes& input) {
  if (input.empty()) return {};
  return utf8_to_gbk_text(std::string_view(reinterpret_cast<const char*>(input.data()), input.size()));
}

Text replace_pairs(const ReplacePairs& args) {
  const ReplaceOptions options{
      .start = args.start == 0 ? 1 : args.start,
      .limit = args.count,
      .ignore_case = !args.case_sensitive,
  };
  const std::pair<const Text&, const Text&> pairs[] = {
      {args.find1, args.replacement1}, {args.find2, args.replacement2}, {args.find3, args.replacement3},
      {args.find4, args.replacement4}, {args.find5, args.replacement5},
  };
  Text text = args.text;
  for (const auto& [find, replacement] : pairs)
    text = replace_text(text, find, replacement, options);
  return text;
}

}  // namespace net
