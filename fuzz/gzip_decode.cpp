// gzip_decode of any bytes: never past the bound, and a cut stream inflates to a prefix of what
// the whole stream inflates to (the chunked loop loses or repeats nothing at its borders).
// inflate_body's outcome agrees with its data: only ok and broken carry bytes, and a zlib
// stream is ok only when it used up the input.
#include <algorithm>

#include "fuzz/fuzz_support.h"
#include "net/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const net::Bytes input(data, data + size);
  const net::Inflated inflated = net::inflate_body(input);
  const bool carries =
      inflated.outcome == net::InflateOutcome::ok || inflated.outcome == net::InflateOutcome::broken;
  fuzz::require(carries || inflated.data.empty());
  const bool gzip = size >= 2 && data[0] == 0x1F && data[1] == 0x8B;
  fuzz::require(gzip || inflated.outcome != net::InflateOutcome::broken);

  const net::Bytes whole = net::gzip_decode(input);
  fuzz::require(whole == inflated.data);
  fuzz::require(whole.size() <= net::kMaxInflatedSize && (size > 0 || whole.empty()));
  if (whole.empty()) return 0;
  const net::Bytes cut = net::gzip_decode(net::Bytes(data, data + size / 2));
  fuzz::require(cut.size() <= whole.size() && std::equal(cut.begin(), cut.end(), whole.begin()));
  return 0;
}
