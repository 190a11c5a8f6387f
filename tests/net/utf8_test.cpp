// The one UTF-8 reading of the program, and the places that rely on it.
#include "net/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/codepage.h"
#include "net/http_request.h"
#include "tests/support/raw_server.h"

namespace net {
namespace {

struct Utf8Case {
  const char* what_it_proves;
  std::string text;
  bool valid;
};

TEST(Utf8, OnlyShortestFormsOfScalarValuesAreUtf8) {
  const std::vector<Utf8Case> cases = {
      {"the empty text", "", true},
      {"ASCII", "abc", true},
      {"two bytes, the lowest", "\xC2\x80", true},
      {"three bytes, the lowest", "\xE0\xA0\x80", true},
      {"just below the surrogates", "\xED\x9F\xBF", true},
      {"just above the surrogates", "\xEE\x80\x80", true},
      {"four bytes, an emoji", "\xF0\x9F\x98\x80", true},
      {"the highest character", "\xF4\x8F\xBF\xBF", true},
      {"overlong slash in two bytes", "\xC0\xAF", false},
      {"overlong NUL in two bytes", "\xC1\x80", false},
      {"overlong in three bytes", "\xE0\x80\xAF", false},
      {"overlong in four bytes", "\xF0\x80\x80\xAF", false},
      {"a high surrogate", "\xED\xA0\x80", false},
      {"a low surrogate", "\xED\xBF\xBF", false},
      {"a surrogate pair written as two characters", "\xED\xA0\xBD\xED\xB8\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"a lead byte beyond F4", "\xF5\x80\x80\x80", false},
      {"a lone trail byte", "\x80", false},
      {"a sequence cut short", "a\xE4\xB8", false},
      {"a trail byte missing midway",
       "\xE4"
       "a"
       "\xAD",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_utf8(c.text), c.valid) << c.what_it_proves;
  }
}

TEST(Utf8, AMalformedSequenceCostsOneByteAndEncodingRoundTrips) {
  const std::string text = "\xED\xA0\x80z";
  std::size_t at = 0;
  EXPECT_EQ(next_utf8(text, at), std::nullopt);
  EXPECT_EQ(at, 1u);
  for (const char32_t c : {U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFD', U'\x10000', U'\x10FFFF'}) {
    std::string encoded;
    append_utf8(c, encoded);
    std::size_t read = 0;
    EXPECT_EQ(next_utf8(encoded, read), c);
    EXPECT_EQ(read, encoded.size());
  }
}

// Surrogates written in three bytes each (as Java or a JavaScript engine may) are not UTF-8:
// converting them gives one "?" per byte rather than a character per half.
TEST(Utf8, TheConverterAndTheHeaderReaderAgree) {
  EXPECT_EQ(utf8_to_gbk_text("a\xE0\x80\xAFz"), "a???z");
  testing_support::RawServer server(
      "HTTP/1.1 200 OK\r\nX-S: \xED\xA0\x80\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  auto request = HttpRequest::Create();
  ASSERT_TRUE(request);
  ASSERT_TRUE(request->Open(Method::get, server.url("/")));
  request->SetProxy(ProxyMode::none);
  ASSERT_TRUE(request->Send());
  // Not UTF-8, so taken as the bytes they are rather than read as a character.
  EXPECT_EQ(request->GetallResponseHeaders(), "X-S: \xED\xA0\x80\r\nContent-Length: 0\r\nConnection: close");
}

}  // namespace
}  // namespace net
