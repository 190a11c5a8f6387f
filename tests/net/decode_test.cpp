/*
 * Checks gzip_decode and inflate_body on streams built here with zlib's deflate, fed in 64 KiB
 * pieces so inputs as large as kMaxInflatedSize never sit in memory. gzip_decode returns bytes
 * only: whole streams inflate, non-streams give empty, a cut stream gives the prefix it reached,
 * and trailer faults or junk after the stream keep the data. inflate_body adds an outcome, and it
 * is stricter with zlib framing, where a stream counts only when it is complete and its checksum
 * holds, else it is not_compressed. Output beyond kMaxInflatedSize gives empty or too_large.
 */
#include "net/decode.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace net {
namespace {

// Picks the framing through deflateInit2's window bits.
enum class Wrapper { kGzip, kZlib };

// Compresses `size` bytes taken from `byte_at(i)`, fed in pieces so huge inputs need no buffer.
template <typename ByteAt>
Bytes compress(std::size_t size, Wrapper wrapper, ByteAt byte_at) {
  z_stream stream{};
  // In zlib, windowBits 15 writes a zlib wrapper and 15 + 16 a gzip wrapper around the same
  // deflate data.
  const int window_bits = wrapper == Wrapper::kGzip ? 15 + 16 : 15;
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out;
  // piece holds the next input bytes taken from byte_at, and buffer takes each round of deflate's
  // output.
  Bytes piece(1 << 16);
  Bytes buffer(1 << 16);
  std::size_t done = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    // With size 0 the first round takes nothing and finishes at once, which makes "a stream of
    // nothing".
    const std::size_t take = std::min(piece.size(), size - done);
    for (std::size_t i = 0; i < take; ++i)
      piece[i] = byte_at(done + i);
    done += take;
    stream.next_in = piece.data();
    stream.avail_in = static_cast<uInt>(take);
    // Z_FINISH is passed only once the last input has been handed over; until then Z_NO_FLUSH lets
    // deflate hold data back.
    const int flush = done == size ? Z_FINISH : Z_NO_FLUSH;
    // Output is drained while deflate fills the whole buffer and, when finishing, until it reports
    // the end of the stream.
    do {
      stream.next_out = buffer.data();
      stream.avail_out = static_cast<uInt>(buffer.size());
      status = deflate(&stream, flush);
      // Keeps only what deflate wrote: the buffer size minus the space left.
      out.insert(out.end(), buffer.begin(), buffer.end() - stream.avail_out);
    } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
  }
  deflateEnd(&stream);
  return out;
}

Bytes compress(const Bytes& data, Wrapper wrapper = Wrapper::kGzip) {
  return compress(data.size(), wrapper, [&](std::size_t i) { return data[i]; });
}

// Bytes of moderate redundancy: deflate shrinks them, but not to nothing.
Bytes letters(std::size_t size) {
  std::mt19937 random(7);
  Bytes data(size);
  for (auto& b : data)
    b = static_cast<std::uint8_t>('a' + random() % 16);
  return data;
}

// Full-range random bytes, which deflate cannot shrink.
Bytes noise(std::size_t size) {
  std::mt19937 random(11);
  Bytes data(size);
  for (auto& b : data)
    b = static_cast<std::uint8_t>(random());
  return data;
}

struct RoundTripCase {
  const char* what_it_proves;
  Bytes data;
  Wrapper wrapper;
};

TEST(GzipDecode, InflatesWholeStreams) {
  // Sizes sit on and just past multiples of 8192, the output buffer size these cases name. The
  // noise case makes the compressed input itself exceed 8192 bytes.
  const RoundTripCase cases[] = {
      {"size exactly one output buffer", letters(8192), Wrapper::kGzip},
      {"size an exact multiple of the buffer", letters(3 * 8192), Wrapper::kGzip},
      {"one byte past a buffer border", letters(2 * 8192 + 1), Wrapper::kGzip},
      {"incompressible: more than 8192 compressed bytes", noise(50000), Wrapper::kGzip},
      {"zlib-wrapped deflate", letters(20000), Wrapper::kZlib},
      {"zero bytes inside the data", Bytes(30000, 0), Wrapper::kGzip},
      {"a single byte", Bytes{'x'}, Wrapper::kGzip},
      {"a stream of nothing", Bytes{}, Wrapper::kGzip},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gzip_decode(compress(c.data, c.wrapper)), c.data) << c.what_it_proves;
  }
}

// Compressible data larger than a chunk: the output buffer fills before a chunk is used up, so
// every call leaves input for the next one to start with.
TEST(GzipDecode, ResumesAtTheFirstUnconsumedByte) {
  const Bytes data = letters(100000);
  const Bytes packed = compress(data);
  // Checks the premise: the packed input spans more than four 8192-byte chunks yet is well below
  // the data's size, so output fills first.
  ASSERT_GT(packed.size(), 8192u * 4);
  ASSERT_LT(packed.size(), data.size() * 3 / 4);
  EXPECT_EQ(gzip_decode(packed), data);
}

TEST(GzipDecode, NotAStreamGivesEmpty) {
  const Bytes packed = compress(letters(100));
  // The first ten bytes are a complete gzip header with no deflate data behind it.
  const Bytes gzip_header_only(packed.begin(), packed.begin() + 10);
  const struct {
    const char* what_it_proves;
    Bytes input;
  } cases[] = {
      {"empty input", Bytes{}},
      {"plain JSON text", to_bytes("{\"code\":200,\"msg\":\"ok\"}")},
      {"plain HTML text", to_bytes("<html><body>hello</body></html>")},
      {"gzip header without a body", gzip_header_only},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(gzip_decode(c.input).empty()) << c.what_it_proves;
  }
}

TEST(GzipDecode, CutShortGivesWhatWasInflated) {
  for (const Bytes& data : {letters(100000), noise(100000)}) {
    Bytes packed = compress(data);
    // Halving cuts into the deflate data, so decoding stops partway through.
    packed.resize(packed.size() / 2);
    const Bytes got = gzip_decode(packed);
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), data.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin())) << "not a prefix of the data";
  }
}

TEST(GzipDecode, FaultsAfterTheDataKeepIt) {
  const Bytes data = letters(40000);
  Bytes bad_checksum = compress(data);
  // The gzip trailer is the CRC-32 then the length, four bytes each, so size - 8 is the CRC's
  // first byte.
  bad_checksum[bad_checksum.size() - 8] ^= 0xFF;  // the CRC-32 of the gzip trailer
  EXPECT_EQ(gzip_decode(bad_checksum), data);

  Bytes trailing = compress(data);
  trailing.insert(trailing.end(), {'j', 'u', 'n', 'k'});
  EXPECT_EQ(gzip_decode(trailing), data);
}

TEST(GzipDecode, BombBound) {
  auto zero = [](std::size_t) { return std::uint8_t{0}; };
  // Zeros compress to almost nothing: exactly kMaxInflatedSize must come back whole, and one byte
  // more must give empty.
  const Bytes at_bound = compress(kMaxInflatedSize, Wrapper::kGzip, zero);
  const Bytes past_bound = compress(kMaxInflatedSize + 1, Wrapper::kGzip, zero);
  ASSERT_LT(past_bound.size(), std::size_t{1} << 20) << "the bomb should be a small input";

  const Bytes full = gzip_decode(at_bound);
  EXPECT_EQ(full.size(), kMaxInflatedSize);
  EXPECT_TRUE(gzip_decode(past_bound).empty());
}

// Every two-byte start a zlib stream may have: deflate, a window of at most 32 KiB, a header
// that is a multiple of 31.
std::vector<std::pair<std::uint8_t, std::uint8_t>> zlib_header_pairs() {
  // Header rule: CMF's low nibble is 8, its high nibble 0 to 7, and CMF * 256 + FLG divisible by
  // 31. For CINFO 7, CMF is 120 and 120 * 256 = 30720 ≡ 30 (mod 31), so FLG ≡ 1: 1, 32, 63 ...
  // 249, nine values. Across all eight CMFs that makes 66 pairs.
  std::vector<std::pair<std::uint8_t, std::uint8_t>> pairs;
  for (int cinfo = 0; cinfo <= 7; ++cinfo) {
    const int cmf = cinfo << 4 | 8;
    for (int flg = 0; flg < 256; ++flg) {
      if ((cmf * 256 + flg) % 31 == 0) pairs.emplace_back(cmf, flg);
    }
  }
  return pairs;
}

// "HK", "x^", "(\x01"... are as likely at the start of a plain reply as anywhere: such a text is
// not a stream, and comes back as not compressed rather than as what inflating it makes.
TEST(InflateBody, PlainTextsStartingWithAZlibHeaderAreNotCompressed) {
  const auto pairs = zlib_header_pairs();
  ASSERT_EQ(pairs.size(), 66u);
  // Tails range from nothing and plain text to a long run, zero bytes, and a minimal deflate body
  // with a wrong checksum.
  const std::vector<std::string> tails = {"bcdefghijklmnop", "",
                                          "{\"code\":200,\"data\":{\"video\":\"http://v.test/a.mp4\"}}",
                                          std::string(3000, 'q'), std::string("\x00\x00\x00\x00", 4),
                                          // an empty deflate block whose checksum is wrong
                                          std::string("\x03\x00\x00\x00\x00\x02", 6)};
  for (const auto& [cmf, flg] : pairs) {
    for (const auto& tail : tails) {
      Bytes text(2 + tail.size());
      text[0] = cmf;
      text[1] = flg;
      std::copy(tail.begin(), tail.end(), text.begin() + 2);
      // Each header plus tail must give not_compressed with no data, and gzip_decode must give
      // empty too.
      const Inflated inflated = inflate_body(text);
      EXPECT_EQ(inflated.outcome, InflateOutcome::not_compressed)
          << "header " << int(cmf) << "," << int(flg) << " then " << tail.size() << " bytes";
      EXPECT_TRUE(inflated.data.empty());
      EXPECT_TRUE(gzip_decode(text).empty());
    }
  }
  // A plain ASCII text whose first two letters are one of those pairs.
  EXPECT_TRUE(gzip_decode(to_bytes("HKbcdefghijklmnop")).empty());
}

TEST(InflateBody, AZlibStreamCountsOnlyWhenWholeAndChecked) {
  const Bytes data = letters(20000);
  // Each window size gives another header; all of them are streams.
  for (int bits = 9; bits <= 15; ++bits) {
    z_stream stream{};
    ASSERT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound is the largest output possible, so one Z_FINISH call completes the stream.
    Bytes packed(deflateBound(&stream, data.size()));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = packed.data();
    stream.avail_out = static_cast<uInt>(packed.size());
    ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    const Inflated inflated = inflate_body(packed);
    EXPECT_EQ(inflated.outcome, InflateOutcome::ok) << "window bits " << bits;
    EXPECT_EQ(inflated.data, data) << "window bits " << bits;
  }

  const Bytes packed = compress(data, Wrapper::kZlib);
  Bytes bad_checksum = packed;
  // Adler-32 is the last four bytes; flipping a bit of the last one breaks only the check.
  bad_checksum.back() ^= 0x01;  // the Adler-32 trailer
  Bytes trailing = packed;
  trailing.push_back('j');
  const Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
  // Unlike gzip, where trailer faults keep the data, a zlib checksum fault, a trailing byte or a
  // cut all give not_compressed and no data.
  for (const Bytes* input : std::vector<const Bytes*>{&bad_checksum, &trailing, &cut}) {
    const Inflated inflated = inflate_body(*input);
    EXPECT_EQ(inflated.outcome, InflateOutcome::not_compressed);
    EXPECT_TRUE(inflated.data.empty());
  }
}

TEST(InflateBody, EachOutcomeIsToldApart) {
  const Bytes data = letters(40000);
  Bytes cut = compress(data);
  cut.resize(cut.size() / 2);
  const Bytes bomb =
      compress(kMaxInflatedSize + 1, Wrapper::kGzip, [](std::size_t) { return std::uint8_t{0}; });
  struct Case {
    const char* what_it_proves;
    Bytes input;
    InflateOutcome outcome;
    Bytes data;  // what it inflates to
  };
  // gzip's two magic bytes make junk broken rather than not_compressed. The bomb's output passes
  // the bound, so it gives too_large and no data.
  const Case cases[] = {
      {"a whole gzip stream", compress(data), InflateOutcome::ok, data},
      {"a whole zlib stream", compress(data, Wrapper::kZlib), InflateOutcome::ok, data},
      {"a gzip stream of nothing is no failure", compress(Bytes{}), InflateOutcome::ok, {}},
      {"plain JSON", to_bytes("{\"a\":1}"), InflateOutcome::not_compressed, {}},
      {"nothing at all", Bytes{}, InflateOutcome::not_compressed, {}},
      {"gzip's magic and then junk", Bytes{0x1F, 0x8B, 'j', 'u', 'n', 'k'}, InflateOutcome::broken, {}},
      {"past the bound", bomb, InflateOutcome::too_large, {}},
  };
  for (const auto& c : cases) {
    const Inflated inflated = inflate_body(c.input);
    EXPECT_EQ(inflated.outcome, c.outcome) << c.what_it_proves;
    EXPECT_EQ(inflated.data, c.data) << c.what_it_proves;
  }
  // A cut gzip stream is broken yet keeps the prefix it inflated, whereas a cut zlib stream above
  // gave nothing.
  const Inflated broken = inflate_body(cut);
  EXPECT_EQ(broken.outcome, InflateOutcome::broken);
  ASSERT_GT(broken.data.size(), 0u);
  EXPECT_LT(broken.data.size(), data.size());
  EXPECT_TRUE(std::equal(broken.data.begin(), broken.data.end(), data.begin())) << "what came before the cut";
}

struct Utf8Case {
  const char* what_it_proves;
  Bytes input;
  Text expected;
};

// 视频已经下载成功 in UTF-8
constexpr const char* kSavedUtf8 =
    "\xE8\xA7\x86\xE9\xA2\x91\xE5\xB7\xB2\xE7\xBB\x8F\xE4\xB8\x8B\xE8\xBD\xBD\xE6\x88\x90\xE5\x8A\x9F";

TEST(Utf8ToGbk, Cases) {
  // Conversion stops at the first zero byte. Characters GBK lacks, malformed or cut-short
  // sequences, and the byte-order mark each become one '?'.
  const Utf8Case cases[] = {
      {"Chinese text, 16 GBK bytes", to_bytes(kSavedUtf8),
       "\xCA\xD3\xC6\xB5\xD2\xD1\xBE\xAD\xCF\xC2\xD4\xD8\xB3\xC9\xB9\xA6"},  // 视频已经下载成功
      {"empty input", Bytes{}, ""},
      {"a zero byte ends the text", Bytes{'a', 'b', 0, 'c', 'd'}, "ab"},
      {"zero byte first", Bytes{0, 'a'}, ""},
      {"emoji is outside GBK", to_bytes("a\xF0\x9F\x98\x80z"), "a?z"},
      {"Hangul is outside GBK", to_bytes("\xED\x95\x9C"), "?"},
      {"malformed UTF-8 replaced, not rejected", to_bytes("a\xFFz\xC3"), "a?z?"},
      {"byte-order mark kept as a character", to_bytes("\xEF\xBB\xBFx"), "?x"},
      {"ASCII unchanged", to_bytes("{\"a\":1}\r\n"), "{\"a\":1}\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_to_gbk(c.input), c.expected) << c.what_it_proves;
  }
  // Eight characters at two bytes each.
  EXPECT_EQ(utf8_to_gbk(to_bytes(kSavedUtf8)).size(), 16u);
}

struct PairsCase {
  const char* what_it_proves;
  ReplacePairs args;
  Text expected;
};

TEST(ReplacePairs, Cases) {
  // By default the find is case-insensitive and every match is replaced; a left-out replacement
  // deletes. start counts from 1, and count limits each pair. Traces: "aabb" with count 1 loses
  // one 'a' then one 'b', giving "ab". "#mp4#mp4" from 3 skips the marker at 1 and removes the one
  // at 5. "xa" with a→b then b→c gives "xc", and in the reverse order "xb". In "\xD6\xD0\xCE\xC4"
  // the find "\xD0\xCE" spans two characters, so nothing matches.
  const Text marker_twice = "http://v.test/a.mp4#mp4?x=1#MP4";
  const PairsCase cases[] = {
      {"marker in any case, count left out",
       {.text = marker_twice, .find1 = "#mp4"},
       "http://v.test/a.mp4?x=1"},
      {"case flag keeps the capitals",
       {.text = marker_twice, .case_sensitive = true, .find1 = "#mp4"},
       "http://v.test/a.mp4?x=1#MP4"},
      {"count left out replaces all", {.text = "aabb", .find1 = "a", .find2 = "b"}, ""},
      {"count limits each pair, not the call",
       {.text = "aabb", .count = 1, .find1 = "a", .find2 = "b"},
       "ab"},
      {"count 0 replaces nothing", {.text = "aabb", .count = 0, .find1 = "a", .find2 = "b"}, "aabb"},
      {"count larger than the matches", {.text = "a#b#", .count = 9, .find1 = "#"}, "ab"},
      {"start 3 spares the first marker", {.text = "#mp4#mp4", .start = 3, .find1 = "#mp4"}, "#mp4"},
      {"start 0 counts as 1", {.text = "#mp4#mp4", .start = 0, .find1 = "#mp4"}, ""},
      {"start beyond the end", {.text = "abc", .start = 4, .find1 = "c"}, "abc"},
      {"pairs apply in order (a->b->c)",
       {.text = "xa", .find1 = "a", .replacement1 = "b", .find2 = "b", .replacement2 = "c"},
       "xc"},
      {"pairs apply in order (b->c then a->b)",
       {.text = "xa", .find1 = "b", .replacement1 = "c", .find2 = "a", .replacement2 = "b"},
       "xb"},
      {"all five pairs",
       {.text = "12345",
        .find1 = "1",
        .replacement1 = "a",
        .find2 = "2",
        .replacement2 = "b",
        .find3 = "3",
        .replacement3 = "c",
        .find4 = "4",
        .replacement4 = "d",
        .find5 = "5",
        .replacement5 = "e"},
       "abcde"},
      {"empty find changes nothing", {.text = "abc", .find1 = "", .replacement1 = "x"}, "abc"},
      {"no match across a GBK character border",
       {.text = "\xD6\xD0\xCE\xC4", .find1 = "\xD0\xCE"},  // 中文
       "\xD6\xD0\xCE\xC4"},
      {"no match on a trail byte",
       {.text = "\x81\x61x", .find1 = "ax", .replacement1 = "-"},  // 0x81 0x61: its trail byte is 'a'
       "\x81\x61x"},
      {"double-byte find replaced",
       {.text = "x\xD6\xD0y", .find1 = "\xD6\xD0", .replacement1 = "-"},  // 中
       "x-y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace_pairs(c.args), c.expected) << c.what_it_proves;
  }
}

}  // namespace
}  // namespace net
