/*
 * Holds the helpers every site handler shares. Request lookups cover headers, parameters, cookies
 * and the user agent, and small builders make the usual kinds of Reply. The file also has the
 * percent and base64 encoders and the State that keeps route switches and per-key counters behind
 * one mutex. A handler reads a Request, asks State whether a route is broken or how often a key
 * was seen, and returns a Reply. Media replies take their bytes from State's Media instead of a
 * body.
 */
#include "tools/sitesim/site.h"

#include <cctype>

#include "tools/sitesim/media.h"

namespace sitesim {
namespace {

// Compares ASCII letters without regard to case. Each byte is cast to unsigned char so that
// tolower gets a non-negative value for UTF-8 bytes. Lengths are compared first, so "Host" against
// "Hosts" is false without running the loop.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Strips only spaces, not tabs, so " a=b " becomes "a=b".
std::string trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

// A linear scan in which the first match wins. A missing header and an empty one both give "".
std::string Request::header(std::string_view name) const {
  for (const auto& header : headers) {
    if (iequals(header.name, name)) return header.value;
  }
  return {};
}

// Returns "" when the key is absent; when the multimap holds the key more than once, find returns
// one of those entries.
std::string Request::param(std::string_view name) const {
  auto it = params.find(std::string(name));
  return it == params.end() ? std::string() : it->second;
}

// Splits the first Cookie header on ';' and trims the spaces. It compares the name exactly, with
// case, and returns everything after the first '=': for "a=1; ttwid=x=y", the name "ttwid" gives
// "x=y". A pair without '=' is skipped.
std::string Request::cookie(std::string_view name) const {
  std::string_view all;
  std::string cookies = header("Cookie");
  all = cookies;
  while (!all.empty()) {
    auto end = all.find(';');
    std::string pair = trim(all.substr(0, end));
    // When no ';' is left, end is npos: the substr above took the rest, and clearing all ends the
    // loop.
    all = end == std::string_view::npos ? std::string_view() : all.substr(end + 1);
    auto equals = pair.find('=');
    if (equals != std::string::npos && pair.substr(0, equals) == name) return pair.substr(equals + 1);
  }
  return {};
}

// Case-sensitive substring tests, so "mobile" in lower case does not count.
bool Request::mobile_ua() const {
  std::string ua = header("User-Agent");
  return ua.find("iPhone") != std::string::npos || ua.find("Android") != std::string::npos ||
         ua.find("Mobile") != std::string::npos;
}

// Uses the decoded path, so the result can differ from the target sent on the wire.
std::string Request::url() const {
  return scheme + "://" + host + path + (query.empty() ? "" : "?" + query);
}

Reply html(std::string body) {
  return Reply{.content_type = "text/html; charset=utf-8", .body = std::move(body)};
}

Reply json_reply(const nlohmann::json& value) {
  return Reply{.content_type = "application/json; charset=utf-8", .body = dump(value)};
}

Reply text(int status, std::string body, std::string content_type) {
  return Reply{.status = status, .content_type = std::move(content_type), .body = std::move(body)};
}

Reply redirect(std::string location, int status) {
  return Reply{.status = status, .headers = {{"Location", std::move(location)}}};
}

// Handlers return this where a site answers 200 with no body at all.
Reply empty_ok() {
  return Reply{.status = 200, .content_type = "application/json"};
}

Reply not_found() {
  return text(404, "Not Found");
}

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false);
}

// Keeps only the RFC 3986 unreserved characters and writes every other byte as upper-case %XX: "a
// b/" gives "a%20b%2F".
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Standard alphabet with '=' padding: "Ma" (0x4D 0x61) gives 0x4D6100, split into 6-bit groups 19,
// 22 and 4, which is "TWE=".
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Whole 3-byte groups only. Writing i + 2 < size avoids the unsigned underflow that size - 2
  // would have for inputs shorter than 2.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned value = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6)
      out.push_back(kAlphabet[(value >> shift) & 63]);
  }
  // One leftover byte gives two characters and "=="; two leftover bytes give three characters and
  // "=".
  if (i < bytes.size()) {
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(value >> 18) & 63]);
    out.push_back(kAlphabet[(value >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(value >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

bool State::broken(std::string_view work, std::string_view route) const {
  std::lock_guard lock(mutex_);
  // The switch key is work + "|" + route, as set_broken stores it.
  return broken_.count(std::string(work) + "|" + std::string(route)) > 0;
}

void State::set_broken(std::string_view work, std::string_view route, bool broken) {
  std::lock_guard lock(mutex_);
  std::string key = std::string(work) + "|" + std::string(route);
  if (broken) {
    broken_.insert(key);
  } else {
    broken_.erase(key);
  }
}

void State::clear_broken() {
  std::lock_guard lock(mutex_);
  broken_.clear();
}

int State::count(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = counters_.find(key);
  // The comparator std::less<> lets find take the string_view without building a string. A new key
  // starts at 0 and is incremented at once, so the first call returns 1.
  if (it == counters_.end()) it = counters_.emplace(std::string(key), 0).first;
  return ++it->second;
}

void State::clear_counters() {
  std::lock_guard lock(mutex_);
  counters_.clear();
}

// "video" and "audio" both take Media::video bytes and differ only in content type. Any other
// kind, "image" included, gets a picture.
Reply media_reply(const State& state, std::string_view kind, std::string_view key) {
  Reply reply;
  if (kind == "video") {
    reply.media = state.media().video(key);
    reply.content_type = "video/mp4";
  } else if (kind == "audio") {
    reply.media = state.media().video(key);
    reply.content_type = "audio/mp4";
  } else {
    reply.media = state.media().picture(key);
    reply.content_type = "image/jpeg";
  }
  return reply;
}

}  // namespace sitesim
