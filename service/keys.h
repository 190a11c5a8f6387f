#pragma once
// The service's secret and what it signs: the session cookie that the front page hands out and
// every POST must bring back, and the relay tokens that name an upstream address.
//
// Both are HMAC-SHA256 under a key made at start (or derived from VIDPARSE_SERVICE_KEY, so that
// replicas behind one proxy accept each other's cookies and tokens). Nothing is kept per
// client: a cookie is its expiry and a MAC over it, a token carries its own address, headers
// and expiry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/fetch.h"

namespace service {

class Keys {
 public:
  // A fresh random key.
  Keys();
  // A key derived from `secret` (SHA-256 of it); an empty secret gives a random key.
  explicit Keys(std::string_view secret);

  // Hex of HMAC-SHA256(key, data).
  std::string mac(std::string_view data) const;
  // Compares in constant time.
  bool check(std::string_view data, std::string_view mac_hex) const;

 private:
  std::string key_;
};

inline constexpr std::string_view kSessionCookie = "vp_session";
inline constexpr std::int64_t kSessionLifetimeS = 4 * 3600;

// The cookie's value, "<expiry>.<mac>", for a session issued at `now` (Unix seconds).
std::string session_value(const Keys& keys, std::int64_t now);
// True when the Cookie header holds a vp_session this key issued that has not expired.
bool session_live(const Keys& keys, std::string_view cookie_header, std::int64_t now);

// What a relay token names.
struct RelayTarget {
  std::string url{};
  std::vector<net::Header> headers{};
  std::int64_t expires = 0;  // Unix seconds
};

// Shorter than the sites' signed addresses live, so a token outlives none of them by much.
inline constexpr std::int64_t kRelayLifetimeS = 3 * 3600;

// "<base64url of the target>.<mac>"; only characters that need no escaping in a path.
std::string make_relay_token(const Keys& keys, const RelayTarget& target);
// The target of a token this key signed and that has not expired; nothing otherwise.
std::optional<RelayTarget> open_relay_token(const Keys& keys, std::string_view token, std::int64_t now);

std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace service
