#pragma once
// Turns what the parse service sends back into program text, and tidies addresses.
// Failures yield empty results; nothing here reports or throws.

#include <cstddef>
#include <optional>
#include <string_view>

#include "net/text.h"

namespace net {

// A reply that inflates past this is a decompression bomb, not a reply.
inline constexpr std::size_t kMaxInflatedSize = std::size_t{64} << 20;

enum class InflateOutcome {
  ok,              // a whole stream
  not_compressed,  // neither a gzip stream nor a whole, checked zlib-wrapped one
  too_large,       // it inflates past kMaxInflatedSize
  broken,          // a gzip stream cut short or damaged: data holds what came before the fault
};

struct Inflated {
  InflateOutcome outcome = InflateOutcome::not_compressed;
  Bytes data{};  // empty unless ok or broken
};

// Inflates a gzip stream or a zlib-wrapped deflate stream. A zlib stream counts only when it
// ends cleanly with a matching checksum at the end of the input: its two-byte header is common
// in plain text ("x^", "HK", ...), and plain text is what such a stream then is. A gzip
// stream's magic bytes are not, so a damaged one is broken rather than plain.
Inflated inflate_body(const Bytes& input);

// inflate_body as a plain value: the inflated bytes when ok or broken, else empty Bytes.
Bytes gzip_decode(const Bytes& input);

// UTF-8 bytes to GBK text: characters outside GBK become "?", malformed UTF-8 is replaced, a
// zero byte ends the text, a byte-order mark is kept as the character it is.
Text utf8_to_gbk(const Bytes& input);

struct ReplacePairs {
  Text text{};
  std::optional<int> count{};   // most replacements per pair; every occurrence when absent
  int start = 0;                // 1-based; 0 counts as 1
  bool case_sensitive = false;  // false: ASCII letters match in any case
  Text find1{}, replacement1{};
  Text find2{}, replacement2{};
  Text find3{}, replacement3{};
  Text find4{}, replacement4{};
  Text find5{}, replacement5{};
};

// Applies the five pairs in order, each to the result of the one before; an empty find text
// changes nothing. Matches only at GBK character boundaries.
Text replace_pairs(const ReplacePairs& args);

}  // namespace net
