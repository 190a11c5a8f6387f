// The signed form as the program builds it (its own signing and form routines) against the
// service's check.

#include <gtest/gtest.h>

#include "net/codepage.h"
#include "resolve/signing.h"
#include "script/script_host.h"
#include "service/form.h"

namespace {

using service::read_signed_form;
using service::SignedForm;

// What the program sends for `link_utf8` (converted to its GBK text) and r.
std::string program_body(const std::string& link_utf8, const std::string& r) {
  // The link is converted to the GBK text the program holds, signed by the program's own script
  // through a ScriptHost, and built into a body; the service's reader is tested against this
  // output.
  const net::Text link = net::utf8_to_gbk_text(link_utf8);
  script::ScriptHost host{"ScriptControl"};
  return resolve::build_form_body(link, r, resolve::make_signature(host, link, r));
}

struct GoodCase {
  const char* name;
  std::string link;  // UTF-8
};

class SignedFormGood : public ::testing::TestWithParam<GoodCase> {};

// Each body must pass the check and give back the link as the original UTF-8 and r unchanged. The
// cases include CR LF, quotes, backslashes, form-reserved symbols and an empty link.
TEST_P(SignedFormGood, TheProgramsFormPassesAndYieldsTheLinkAsUtf8) {
  const std::string r = "8406153260914427";
  const std::string body = program_body(GetParam().link, r);
  const auto form = read_signed_form(body);
  // On failure, the body and the service's error detail are printed.
  ASSERT_TRUE(std::holds_alternative<SignedForm>(form))
      << body << ": " << std::get<service::Error>(form).detail;
  EXPECT_EQ(std::get<SignedForm>(form).link, GetParam().link);
  EXPECT_EQ(std::get<SignedForm>(form).r, r);
}

INSTANTIATE_TEST_SUITE_P(
    Links, SignedFormGood,
    ::testing::Values(GoodCase{"ascii", "https://v.douyin.com/iRNBho5/"},
                      GoodCase{"chinese",
                               "7.87 复制打开抖音，看看【小猫的作品】 https://v.douyin.com/iRNBho5/ 好玩"},
                      GoodCase{"crlf", "第一行\r\nhttps://v.kuaishou.com/abc\r\n"},
                      GoodCase{"quote", "https://www.ixigua.com/123?t='x'&q=\"y\""},
                      GoodCase{"backslash", "https://www.meipai.com/media/1\\2\\"},
                      GoodCase{"spaces_and_symbols", "a b_c~!*()+=&%#@ https://h5.weishi.qq.com/x?a=1&b=2"},
                      GoodCase{"empty", ""}),
    [](const ::testing::TestParamInfo<GoodCase>& info) { return std::string(info.param.name); });

TEST(SignedForm, SignatureIsCrc32OfUtf8LinkAtR) {
  // The program's own script is the reference: the service must agree with what it sends.
  script::ScriptHost host{"ScriptControl"};
  const net::Text link = net::utf8_to_gbk_text("抖音 https://v.douyin.com/x/");
  // The service signs the UTF-8 link and the program signs the GBK text; the decimal forms must
  // match. Changing only r must change the signature.
  EXPECT_EQ(std::to_string(service::form_signature("抖音 https://v.douyin.com/x/", "123")),
            resolve::make_signature(host, link, "123"));
  EXPECT_NE(service::form_signature("a", "1"), service::form_signature("a", "2"));
}

struct BadCase {
  const char* name;
  std::string body;
  std::string why;  // a word the detail must hold
};

class SignedFormBad : public ::testing::TestWithParam<BadCase> {};

// Each body must be a bad_request whose detail holds the case's word; the empty word of
// s_leading_zero matches any detail.
TEST_P(SignedFormBad, IsRefusedAsABadRequestSayingWhy) {
  const auto form = read_signed_form(GetParam().body);
  ASSERT_TRUE(std::holds_alternative<service::Error>(form)) << GetParam().body;
  const service::Error& error = std::get<service::Error>(form);
  EXPECT_EQ(error.kind, service::ErrorKind::bad_request);
  EXPECT_NE(error.detail.find(GetParam().why), std::string::npos) << error.detail;
}

std::string good_body() {
  return program_body("https://v.douyin.com/abc/", "42");
}

std::string with_s(std::string body, const std::string& s) {
  // Keeps everything through the last "&s=" and replaces the rest, e.g. "...&r=42&s=123" with "1"
  // becomes "...&r=42&s=1". It relies on s being the last field.
  return body.substr(0, body.rfind("&s=") + 3) + s;
}

// A leading zero is refused even though the value is the same. Twelve digits exceed 32 bits.
// Space, high bytes and control bytes must be percent-encoded. %81 followed by %20 is not GBK, and
// %B6 at the end is a lead byte with no trail.
INSTANTIATE_TEST_SUITE_P(
    Bodies, SignedFormBad,
    ::testing::Values(
        BadCase{"wrong_s", with_s(good_body(), "1"), "signature"},
        BadCase{"s_off_by_one",
                with_s(good_body(),
                       std::to_string(service::form_signature("https://v.douyin.com/abc/", "42") + 1)),
                "signature"},
        BadCase{"s_leading_zero",
                with_s(good_body(),
                       "0" + std::to_string(service::form_signature("https://v.douyin.com/abc/", "42"))),
                ""},
        BadCase{"s_too_long", with_s(good_body(), "123456789012"), "32-bit"},
        BadCase{"empty_body", "", "missing"}, BadCase{"no_link", "r=1&s=2", "link missing"},
        BadCase{"no_r", "link=a&s=2", "r missing"}, BadCase{"no_s", "link=a&r=1", "s missing"},
        BadCase{"empty_r", "link=a&r=&s=1", "digits"}, BadCase{"r_letters", "link=a&r=12a&s=1", "digits"},
        BadCase{"r_negative", "link=a&r=-1&s=1", "digits"},
        BadCase{"link_twice", "link=a&link=b&r=1&s=1", "twice"},
        BadCase{"percent_bad_hex", "link=%G1&r=1&s=1", "percent"},
        BadCase{"percent_short", "link=abc%4&r=1&s=1", "percent"},
        BadCase{"percent_at_end", "link=abc&r=1&s=1%", "percent"},
        BadCase{"raw_space", "link=a b&r=1&s=1", "percent"},
        BadCase{"raw_high_byte", "link=\xB6\xB6&r=1&s=1", "percent"},
        BadCase{"raw_control", "link=a\x01&r=1&s=1", "percent"},
        BadCase{"invalid_gbk", "link=%81%20&r=1&s=1", "GBK"},
        BadCase{"lone_gbk_lead", "link=abc%B6&r=1&s=1", "GBK"},
        BadCase{"zero_byte", "link=a%00b&r=1&s=1", "zero"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST(SignedForm, FieldsMayComeInAnyOrderAndUnknownOnesAreIgnored) {
  const std::string s = std::to_string(service::form_signature("x y", "7"));
  // The empty pair "&&" and the unknown "extra" are skipped, and '+' decodes to a space, so the
  // signature is made over "x y".
  const auto form = read_signed_form("s=" + s + "&extra=1&r=7&&link=x+y");
  ASSERT_TRUE(std::holds_alternative<SignedForm>(form));
  EXPECT_EQ(std::get<SignedForm>(form).link, "x y");
}

TEST(FormDecode, DecodesEscapesAndPlusAndRefusesTheRest) {
  // Hex digits may be either case (%e4 and %B8). Truncated or non-hex escapes, a raw tab and the
  // byte 0x7f give nullopt, while empty input gives an empty string.
  EXPECT_EQ(service::form_decode("a%20b+c%2B%e4%B8%ad"), std::optional<std::string>("a b c+\xe4\xb8\xad"));
  EXPECT_EQ(service::form_decode(""), std::optional<std::string>(""));
  EXPECT_FALSE(service::form_decode("%"));
  EXPECT_FALSE(service::form_decode("%2"));
  EXPECT_FALSE(service::form_decode("%zz"));
  EXPECT_FALSE(service::form_decode("tab\there"));
  EXPECT_FALSE(service::form_decode("\x7f"));
}

}  // namespace
