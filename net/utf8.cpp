/*
 * Decodes and encodes UTF-8 one code point at a time. next_utf8 reads the sequence at `at` and
 * rejects bad lead bytes, cut-off sequences, bad continuation bytes, overlong forms, surrogates
 * and values above U+10FFFF; a rejection advances exactly one byte, so a caller can go on from the
 * next byte. is_utf8 walks the whole text with it, and append_utf8 writes the encoding for a code
 * point.
 */
#include "net/utf8.h"

namespace net {

std::optional<char32_t> next_utf8(std::string_view text, std::size_t& at) {
  // `at` must be less than text.size().
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  // 0xC0 and 0xC1 could only start overlong two-byte forms, and lead bytes from 0xF5 would exceed
  // U+10FFFF, so they get length 0.
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
  if (length == 0 || text.size() - at < length) {
    ++at;
    return std::nullopt;
  }
  // Keeps the lead byte's payload bits: 0x1F for length 2, 0x0F for 3, 0x07 for 4.
  char32_t code_point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto trail = static_cast<unsigned char>(text[at + i]);
    if ((trail & 0xC0) != 0x80) {
      ++at;
      return std::nullopt;
    }
    // Example: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    code_point = (code_point << 6) | (trail & 0x3F);
  }
  static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  // E0 80 80 decodes to 0, below 0x800, and is rejected as overlong.
  if (code_point < kShortest[length] || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    ++at;
    return std::nullopt;
  }
  at += length;
  return code_point;
}

bool is_utf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (!next_utf8(text, at)) return false;
  }
  return true;
}

// Chooses 1 to 4 bytes by range; U+20AC gives E2 82 AC.
void append_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace net
