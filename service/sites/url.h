#pragma once
// The user agents the sites expect and URL pieces, for the extractors; values, nothing throws.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/encode.h"

namespace service::sites {

// ---- User agents and headers the sites expect -------------------------------------------------

// Kuaishou refuses desktop agents where this one is asked for; the exact iOS version is not checked.
inline constexpr std::string_view ua_iphone =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 26_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/26.0 Mobile/15E148 Safari/604.1";
inline constexpr std::string_view ua_chrome79 =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/79.0.3945.88 Safari/537.36";
inline constexpr std::string_view ua_android =
    "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Mobile Safari/537.36";
inline constexpr std::string_view accept_html =
    "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
inline constexpr std::string_view accept_json = "application/json, text/plain, */*";

// When a site says "slow down" without saying for how long.
inline constexpr int default_retry_after_s = 60;

// ---- Text and URL pieces -------------------------------------------------------------------------------

struct UrlParts {
  std::string scheme{};     // lower-case, "https"
  std::string authority{};  // as written: host[:port], userinfo dropped
  std::string host{};       // lower-case, no port
  std::string path{};       // "/" when empty
  std::string query{};      // without the "?"; empty when none
};

// Splits an absolute http(s) URL; nullopt for anything else.
std::optional<UrlParts> split_url(std::string_view url);
std::string url_host(std::string_view url);  // empty when not an absolute URL
std::string url_path(std::string_view url);  // empty when not an absolute URL

// True when `host` equals `domain` or ends with "." + domain (both compared lower-case).
bool host_matches(std::string_view host, std::string_view domain);
bool host_matches_any(std::string_view host, std::span<const std::string_view> domains);

// %XX decoded, "+" left as is (the sites' ids never carry one); malformed escapes stay verbatim.
std::string percent_decode(std::string_view text);
// Every byte outside the unreserved set as %XX.
using net::percent_encode;

// The decoded value of the first query parameter `name` of a URL (or of a bare query); nullopt
// when absent.
std::optional<std::string> query_param(std::string_view url, std::string_view name);

// `location` (absolute, scheme-relative, absolute-path or relative) resolved against `base`.
std::string resolve_reference(std::string_view base, std::string_view location);

// The last non-empty path segment; empty when the path has none.
std::string last_path_segment(std::string_view url);

// Runs of ASCII digits only, e.g. an id.
bool all_digits(std::string_view text);

// ASCII letters compared or lowered without the locale.
bool iequals(std::string_view a, std::string_view b);
std::string to_lower(std::string_view text);

}  // namespace service::sites
