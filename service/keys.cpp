/*
 * Signs and checks the service's session cookies and relay tokens with HMAC-SHA256 under the one
 * key a Keys holds. Each is "<payload>.<hex MAC>", the MAC taken over the payload behind a prefix,
 * "session:" or "relay:", so a MAC made for one kind never checks out as the other. A cookie's
 * payload is its expiry alone. A token's payload is its target as base64url JSON, which
 * open_relay_token decodes and parses only after the MAC checks out.
 */
#include "service/keys.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>

namespace service {
namespace {

constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string random_key() {
  std::string key(32, '\0');
  // 32 bytes, the length of the SHA-256 key the other constructor derives. On failure each byte is
  // one std::random_device draw truncated to a char.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1) {
    // OpenSSL's generator failing is a broken system; the OS's own source still serves.
    std::random_device device;
    for (char& c : key)
      c = static_cast<char>(device());
  }
  return key;
}

std::string to_hex(const unsigned char* data, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

std::optional<std::int64_t> parse_int(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "15400x", " 15400" and "" fail. from_chars takes a leading
  // "-" but not "+".
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

Keys::Keys() : key_(random_key()) {}

Keys::Keys(std::string_view secret) {
  if (secret.empty()) {
    key_ = random_key();
    return;
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), digest);
  key_.assign(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string Keys::mac(std::string_view data) const {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &size);
  return to_hex(out, size);
}

bool Keys::check(std::string_view data, std::string_view mac_hex) const {
  const std::string expected = mac(data);
  // The length test comes first because CRYPTO_memcmp compares a fixed count of bytes. mac yields
  // lower-case hex, so an upper-case MAC fails.
  return mac_hex.size() == expected.size() &&
         CRYPTO_memcmp(expected.data(), mac_hex.data(), expected.size()) == 0;
}

std::string session_value(const Keys& keys, std::int64_t now) {
  // For now = 1000 the value is "15400.<hex>", 1000 plus four hours, with the MAC over
  // "session:15400".
  const std::string expiry = std::to_string(now + kSessionLifetimeS);
  return expiry + "." + keys.mac("session:" + expiry);
}

bool session_live(const Keys& keys, std::string_view cookie_header, std::int64_t now) {
  // "a=1; vp_session=...; b=2": any vp_session item that checks out will do.
  std::size_t start = 0;
  while (start < cookie_header.size()) {
    std::size_t end = cookie_header.find(';', start);
    if (end == std::string_view::npos) end = cookie_header.size();
    std::string_view item = cookie_header.substr(start, end - start);
    start = end + 1;
    while (!item.empty() && item.front() == ' ')
      item.remove_prefix(1);
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos || item.substr(0, equals) != kSessionCookie) continue;
    const std::string_view value = item.substr(equals + 1);
    const std::size_t dot = value.find('.');
    if (dot == std::string_view::npos) continue;
    const std::string_view expiry = value.substr(0, dot);
    const std::optional<std::int64_t> when = parse_int(expiry);
    // An expiry equal to now is still live. The MAC covers the expiry text as written, so "015400"
    // fails even where "15400" was issued.
    if (!when || *when < now) continue;
    if (keys.check("session:" + std::string(expiry), value.substr(dot + 1))) return true;
  }
  return false;
}

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : bytes) {
    buffer = (buffer << 8) | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      // Only the low bits are read, so bits shifted past 32 are not needed. For "a" (0x61): 0x61
      // >> 2 is 24, "Y", leaving 2 bits.
      out += kBase64Url[(buffer >> bits) & 63];
    }
  }
  // The rest is padded with zero bits and no "=" follows: 0x61 << 4 masked to 63 is 16, "Q", so
  // "a" gives "YQ".
  if (bits > 0) out += kBase64Url[(buffer << (6 - bits)) & 63];
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    int value = -1;
    if (c >= 'A' && c <= 'Z')
      value = c - 'A';
    else if (c >= 'a' && c <= 'z')
      value = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      value = c - '0' + 52;
    else if (c == '-')
      value = 62;
    else if (c == '_')
      value = 63;
    if (value < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    // Each 4 characters give 3 bytes. 2 or 3 trailing characters leave 4 or 2 unused bits, and 1
    // leaves 6.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  // A lone trailing character cannot come from the encoder.
  if (bits >= 6) return std::nullopt;
  return out;
}

std::string make_relay_token(const Keys& keys, const RelayTarget& target) {
  nlohmann::json headers = nlohmann::json::array();
  for (const net::Header& header : target.headers)
    headers.push_back({header.name, header.value});
  const nlohmann::json payload = {{"u", target.url}, {"h", headers}, {"e", target.expires}};
  // Compact output. The replace handler writes U+FFFD for invalid UTF-8 in the url or headers
  // instead of throwing.
  const std::string body =
      base64url_encode(payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return body + "." + keys.mac("relay:" + body);
}

std::optional<RelayTarget> open_relay_token(const Keys& keys, std::string_view token, std::int64_t now) {
  const std::size_t dot = token.find('.');
  // base64url holds no ".", so the first dot separates body from MAC.
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view body = token.substr(0, dot);
  if (!keys.check("relay:" + std::string(body), token.substr(dot + 1))) return std::nullopt;
  const std::optional<std::string> json = base64url_decode(body);
  if (!json) return std::nullopt;
  const nlohmann::json payload = nlohmann::json::parse(*json, nullptr, false);
  if (payload.is_discarded() || !payload.is_object()) return std::nullopt;
  const auto url = payload.find("u");
  const auto headers = payload.find("h");
  const auto expires = payload.find("e");
  if (url == payload.end() || !url->is_string() || headers == payload.end() || !headers->is_array() ||
      expires == payload.end() || !expires->is_number_integer()) {
    return std::nullopt;
  }
  RelayTarget target{.url = url->get<std::string>(), .expires = expires->get<std::int64_t>()};
  if (target.expires < now) return std::nullopt;
  for (const nlohmann::json& header : *headers) {
    // Any header that is not a pair of strings rejects the whole token.
    if (!header.is_array() || header.size() != 2 || !header[0].is_string() || !header[1].is_string()) {
      return std::nullopt;
    }
    target.headers.push_back({header[0].get<std::string>(), header[1].get<std::string>()});
  }
  return target;
}

}  // namespace service
