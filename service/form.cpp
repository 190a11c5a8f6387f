/*
 * Reads and writes the program's signed form body. read_signed_form splits the body into pairs,
 * decodes each name and value with form_decode, and keeps link, r and s. It then checks their
 * shapes, converts the link from GBK to UTF-8 and compares s with form_signature over the
 * converted link and r. sign_form goes the other way, percent-encoding the GBK bytes and signing
 * their UTF-8 form.
 */
#include "service/form.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "net/codepage.h"

namespace service {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Error bad(std::string detail) {
  return Error{.kind = ErrorKind::bad_request, .detail = std::move(detail)};
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What GBK decoding puts in place of a malformed sequence; GBK itself has no such character.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::optional<std::string> form_decode(std::string_view encoded) {
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(encoded[i]);
    if (c == '%') {
      // Two characters must follow "%": for "ab%4", i is 2 and i + 2 is the size 4, so the text is
      // rejected instead of read past its end.
      if (i + 2 >= encoded.size()) return std::nullopt;
      const int high = hex_value(encoded[i + 1]);
      const int low = hex_value(encoded[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // A decoded byte may be anything, zero included; read_signed_form checks the link for zero
      // bytes itself.
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (c == '+') {
      out.push_back(' ');
    } else if (c > 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::uint32_t form_signature(std::string_view link_utf8, std::string_view r) {
  // Three calls give the CRC of link, "@" and r joined, without building the joined copy.
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes lengths as uInt; a form body is bounded far below that.
  crc = crc32(crc, reinterpret_cast<const Bytef*>(link_utf8.data()), static_cast<uInt>(link_utf8.size()));
  crc = crc32(crc, reinterpret_cast<const Bytef*>("@"), 1);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(r.data()), static_cast<uInt>(r.size()));
  return static_cast<std::uint32_t>(crc);
}

std::variant<SignedForm, Error> read_signed_form(std::string_view body) {
  std::array<std::optional<std::string>, 3> fields;  // link, r, s
  constexpr std::array<std::string_view, 3> kNames = {"link", "r", "s"};
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view pair = body.substr(start, end - start);
    start = end + 1;
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    // A pair with no "=" is all name and an empty value. Unknown names are still decoded, so bad
    // encoding anywhere fails the body.
    const std::optional<std::string> name = form_decode(pair.substr(0, equals));
    const std::optional<std::string> value =
        form_decode(equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1));
    if (!name || !value) return bad("malformed percent-encoding in the form");
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (*name != kNames[i]) continue;
      if (fields[i]) return bad("field " + *name + " given twice");
      fields[i] = *value;
    }
  }
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (!fields[i]) return bad("field " + std::string(kNames[i]) + " missing");
  }
  SignedForm form;
  form.r = std::move(*fields[1]);
  form.s = std::move(*fields[2]);
  if (!all_digits(form.r) || form.r.size() > kMaxNonceDigits) return bad("r is not a run of digits");
  // Ten digits fit 4294967295. Since s is compared with to_string below, a leading zero as in
  // "0123" never matches.
  if (!all_digits(form.s) || form.s.size() > 10) return bad("s is not an unsigned 32-bit number");
  const std::string& link_gbk = *fields[0];
  if (link_gbk.find('\0') != std::string::npos) return bad("link holds a zero byte");
  form.link = net::gbk_to_utf8(link_gbk);
  // The converter writes the replacement sequence for malformed input, which valid GBK cannot
  // yield.
  if (form.link.find(kReplacement) != std::string::npos) return bad("link is not valid GBK");
  if (form.s != std::to_string(form_signature(form.link, form.r))) return bad("signature does not match");
  return form;
}

std::string sign_form(std::string_view link_gbk, std::string_view r) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string body = "link=";
  for (const char c : link_gbk) {
    const unsigned char b = static_cast<unsigned char>(c);
    // Digits, ASCII letters, "-" and "." go out raw. Every other byte, "_" and each GBK byte
    // included, becomes "%" and two upper-case hex digits, so 0xB0 gives "%B0".
    if ((b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '-' || b == '.') {
      body.push_back(c);
    } else {
      body += '%';
      body += kHex[b >> 4];
      body += kHex[b & 15];
    }
  }
  body += "&r=";
  body += r;
  body += "&s=";
  body += std::to_string(form_signature(net::gbk_to_utf8(link_gbk), r));
  return body;
}

}  // namespace service
