// The session cookie and relay tokens: issued under the service's key, refused when forged,
// tampered with, expired or made under another key.

#include <gtest/gtest.h>

#include "service/keys.h"

namespace {

constexpr std::int64_t kNow = 1'800'000'000;

TEST(SessionCookie, LiveWhenIssuedByThisKeyAndNotExpired) {
  const service::Keys keys;
  const std::string value = service::session_value(keys, kNow);
  const std::string cookie = "other=1; vp_session=" + value + "; last=2";
  EXPECT_TRUE(service::session_live(keys, cookie, kNow));
  EXPECT_TRUE(service::session_live(keys, cookie, kNow + service::kSessionLifetimeS));
  EXPECT_FALSE(service::session_live(keys, cookie, kNow + service::kSessionLifetimeS + 1));
}

TEST(SessionCookie, RefusedWhenAbsentForgedOrFromAnotherKey) {
  const service::Keys keys;
  const service::Keys other;
  const std::string value = service::session_value(keys, kNow);
  const std::string expiry = value.substr(0, value.find('.'));
  const std::string later = std::to_string(kNow + 10 * service::kSessionLifetimeS);
  for (const std::string& cookie :
       {std::string(), std::string("vp_session="), "vp_session=" + expiry,
        "vp_session=" + later + value.substr(value.find('.')),
        "vp_session=" + value.substr(0, value.size() - 1) + (value.back() == '0' ? "1" : "0"),
        "vp_session=" + service::session_value(other, kNow), "xvp_session=" + value}) {
    EXPECT_FALSE(service::session_live(keys, cookie, kNow)) << cookie;
  }
}

TEST(SessionCookie, ReplicasSharingASecretAcceptEachOthersCookies) {
  const service::Keys a("shared secret");
  const service::Keys b("shared secret");
  EXPECT_TRUE(service::session_live(b, "vp_session=" + service::session_value(a, kNow), kNow));
}

TEST(RelayToken, CarriesAddressHeadersAndExpiry) {
  const service::Keys keys;
  const service::RelayTarget target{
      .url = "https://v3.example/video/x.mp4?sig=a%2Fb&t=1",
      .headers = {{"Referer", "https://www.douyin.com/"}, {"User-Agent", "UA 中文"}},
      .expires = kNow + 60};
  const std::string token = service::make_relay_token(keys, target);
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_."),
            std::string::npos);
  const auto opened = service::open_relay_token(keys, token, kNow);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->url, target.url);
  ASSERT_EQ(opened->headers.size(), 2u);
  EXPECT_EQ(opened->headers[0].name, "Referer");
  EXPECT_EQ(opened->headers[1].value, "UA 中文");
  EXPECT_FALSE(service::open_relay_token(keys, token, kNow + 61));
}

TEST(RelayToken, RefusedWhenTamperedOrFromAnotherKey) {
  const service::Keys keys;
  const std::string token = service::make_relay_token(
      keys, {.url = "http://127.0.0.1:1/v.mp4", .headers = {}, .expires = kNow + 60});
  const std::string other_url =
      service::base64url_encode(R"({"u":"http://127.0.0.1:2/","h":[],"e":1900000000})");
  std::string flipped = token;
  flipped[3] = flipped[3] == 'A' ? 'B' : 'A';
  for (const std::string& bad :
       {flipped, other_url + token.substr(token.find('.')), token.substr(0, token.find('.')),
        std::string("."), std::string(),
        service::make_relay_token(service::Keys(), {.url = "x", .headers = {}, .expires = kNow + 60})}) {
    EXPECT_FALSE(service::open_relay_token(keys, bad, kNow)) << bad;
  }
}

TEST(Base64Url, RoundTripsEveryLengthAndRefusesOtherCharacters) {
  std::string bytes;
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(service::base64url_decode(service::base64url_encode(bytes)), std::optional<std::string>(bytes));
    bytes += static_cast<char>(i * 37);
  }
  EXPECT_EQ(service::base64url_encode("\xfb\xff"), "-_8");
  EXPECT_FALSE(service::base64url_decode("ab+c"));
  EXPECT_FALSE(service::base64url_decode("abcde"));
}

}  // namespace
