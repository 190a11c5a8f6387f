#pragma once
// The program's signed form: "link=<GBK bytes, percent-encoded>&r=<digits>&s=<CRC-32>".
//
// s is the CRC-32 (zlib's) of the UTF-8 bytes of link + "@" + r, in decimal. The body carries
// the link's GBK bytes while the signature covers its UTF-8 form, so the check converts before
// it compares. Everything here is a pure function of its input, for the fuzzer as much as for
// the server.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "service/extractor.h"

namespace service {

// application/x-www-form-urlencoded decoding with no guessing: "%" must be followed by two
// hexadecimal digits, "+" is a space, and a raw byte outside printable ASCII (controls, spaces,
// anything from 0x80) makes the whole text invalid.
std::optional<std::string> form_decode(std::string_view encoded);

struct SignedForm {
  std::string link{};  // UTF-8, converted from the GBK bytes the body carried
  std::string r{};
  std::string s{};
};

// The longest r accepted; the program's are about 17 digits.
inline constexpr std::size_t kMaxNonceDigits = 40;

// Reads and checks a form body: each of link, r and s exactly once (other fields are ignored),
// well encoded, r digits, the link valid GBK without zero bytes, s the signature of link and r.
// A failure is a bad_request Error whose detail says what was wrong.
std::variant<SignedForm, Error> read_signed_form(std::string_view body);

// The signature of `link_utf8` + "@" + r.
std::uint32_t form_signature(std::string_view link_utf8, std::string_view r);

// The body the program would send for `link_gbk` and r, signed; tests and benchmarks use it.
std::string sign_form(std::string_view link_gbk, std::string_view r);

}  // namespace service
