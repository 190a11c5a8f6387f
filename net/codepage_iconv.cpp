// Code-page conversion over glibc's iconv.
#include <iconv.h>

#include <cerrno>
#include <cstdint>

#include "net/codepage.h"
#include "net/utf8.h"

namespace net {
namespace {

// Owns one iconv descriptor from iconv_open until destruction; copying is deleted so it is closed
// only once.
class Converter {
 public:
  Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
  ~Converter() {
    if (valid()) iconv_close(handle_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // iconv_open returns (iconv_t)-1 on failure, and every caller checks this before converting.
  bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  // Converts one unit of input; false when the target set cannot hold it.
  bool convert(const char* in, std::size_t in_size, std::string& out) {
    // One unit gives at most a few output bytes; if the output runs past 16, iconv fails and the
    // unit counts as unconvertible.
    char buffer[16];
    char* in_ptr = const_cast<char*>(in);
    char* out_ptr = buffer;
    std::size_t out_left = sizeof buffer;
    // Resets the conversion state, so a failed unit leaves nothing behind for the next one.
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    // iconv returns -1 unless it consumed all in_size bytes, so true means the whole unit was
    // converted.
    if (iconv(handle_, &in_ptr, &in_size, &out_ptr, &out_left) == static_cast<std::size_t>(-1)) return false;
    out.append(buffer, out_ptr);
    return true;
  }

 private:
  iconv_t handle_;
};

// A malformed sequence reads as U+FFFD and costs one byte.
std::uint32_t decode_utf8(std::string_view s, std::size_t& at) {
  return next_utf8(s, at).value_or(kReplacementCharacter);
}

}  // namespace

// ASCII bytes are copied as is. For a higher byte it tries two bytes, then one, then writes U+FFFD
// and moves on by one byte. For example, a lead byte followed by 'A' fails as a pair, and if that
// lone byte also fails, it becomes U+FFFD and 'A' is read next.
std::string gbk_to_utf8(std::string_view gbk) {
  Converter to_unicode("UTF-8", "CP936");
  std::string out;
  out.reserve(gbk.size() * 3 / 2);
  std::size_t at = 0;
  while (at < gbk.size()) {
    const auto b = static_cast<unsigned char>(gbk[at]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++at;
      continue;
    }
    // A high byte at the very end has no partner and is tried alone.
    std::size_t width = at + 1 < gbk.size() ? 2 : 1;
    // CP936 has a few single-byte characters above 0x7F (0x80 is the euro sign).
    if (to_unicode.valid() && to_unicode.convert(gbk.data() + at, width, out)) {
      at += width;
    } else if (to_unicode.valid() && to_unicode.convert(gbk.data() + at, 1, out)) {
      at += 1;
    } else {
      append_utf8(kReplacementCharacter, out);
      at += 1;
    }
  }
  return out;
}

// Output ends at the first zero byte, so "ab\0cd" gives "ab". Each non-ASCII code point that GBK
// cannot hold becomes '?'.
Text utf8_to_gbk_text(std::string_view utf8) {
  Converter to_gbk("CP936", "UTF-32LE");
  Text out;
  out.reserve(utf8.size());
  std::size_t at = 0;
  while (at < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[at]);
    if (b == 0) break;
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++at;
      continue;
    }
    std::uint32_t cp = decode_utf8(utf8, at);
    // Little-endian byte order, as the UTF-32LE source needs: U+4E2D gives 2D 4E 00 00.
    const char unit[4] = {static_cast<char>(cp & 0xFF), static_cast<char>((cp >> 8) & 0xFF),
                          static_cast<char>((cp >> 16) & 0xFF), static_cast<char>(cp >> 24)};
    if (!to_gbk.valid() || !to_gbk.convert(unit, sizeof unit, out)) out += '?';
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  std::size_t at = 0;
  while (at < utf8.size()) {
    const std::uint32_t cp = decode_utf8(utf8, at);
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      // Code points above U+FFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, which
      // gives 0xD83D and 0xDC00 + 0x200 = 0xDE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size() * 3 / 2);
  for (std::size_t at = 0; at < utf16.size(); ++at) {
    const std::uint32_t unit = utf16[at];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low_follows = at + 1 < utf16.size() && utf16[at + 1] >= 0xDC00 && utf16[at + 1] <= 0xDFFF;
    if (high && low_follows) {
      // A high surrogate followed by a low one joins back into one code point. A lone surrogate of
      // either kind falls to the branch below and becomes U+FFFD.
      append_utf8(0x10000 + ((unit - 0xD800) << 10) + (utf16[at + 1] - 0xDC00), out);
      ++at;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(kReplacementCharacter, out);
    } else {
      append_utf8(unit, out);
    }
  }
  return out;
}

}  // namespace net
