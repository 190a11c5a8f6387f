/*
 * Parses and rebuilds http(s) URLs by plain string scanning for the site extractors. split_url is
 * the one parser: it checks the scheme, drops userinfo and fragment, and fills UrlParts. url_host,
 * url_path, resolve_reference and last_path_segment read those parts instead of scanning the text
 * again. The other helpers work directly on string_views: matching hosts by suffix on label
 * boundaries, percent decoding, looking up query values and comparing without case. Malformed
 * input gives an empty string, false or nullopt rather than an error.
 */
#include "service/sites/url.h"

#include <algorithm>
#include <cctype>

namespace service::sites {
namespace {

// The cast to unsigned char keeps bytes above 0x7F from reaching std::tolower as negative values.
char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Returns -1 for any non-hex character, so callers can test both digits of an escape before
// decoding it.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Removes "." and ".." segments the way a browser does when it resolves a reference.
std::string remove_dot_segments(std::string_view path) {
  // Segments are views into path. For example "/a/b/../c" splits into a, b, .., c; the ".." pops
  // b, which leaves "/a/c".
  std::vector<std::string_view> out;
  std::size_t start = 1;  // paths here always begin with "/"
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    const bool last = end == path.size();
    if (segment == "..") {
      if (!out.empty()) out.pop_back();
      // A trailing ".." or "." still names a directory, so an empty segment keeps the final slash:
      // "/a/b/.." becomes "/a/".
      if (last) out.emplace_back();
    } else if (segment == ".") {
      if (last) out.emplace_back();
    } else {
      out.push_back(segment);
    }
    // The loop ends after the segment that reached path.size(). A path ending in "/" yields one
    // last empty segment, so "/a/" stays "/a/".
    start = end + 1;
  }
  std::string result;
  for (std::string_view segment : out) {
    result += '/';
    result += segment;
  }
  // Only an empty input path leaves out empty, and that case maps to "/".
  return result.empty() ? "/" : result;
}

}  // namespace

std::string to_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// ---- URL pieces -------------------------------------------------------------------------------

std::optional<UrlParts> split_url(std::string_view url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  UrlParts parts;
  parts.scheme = to_lower(url.substr(0, colon));
  if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(colon + 3);
  // The authority ends at the first "/", "?" or "#". When none of these is present, npos makes
  // substr take the whole rest.
  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  // rfind cuts through the last "@", so "u:p@host" leaves "host". An "@" later in the path is
  // never seen, because the authority was already cut off.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  if (authority.empty()) return std::nullopt;
  parts.authority = std::string(authority);
  std::string_view host = authority;
  // A bracketed IPv6 literal keeps its brackets and loses only what follows "]", since its colons
  // do not separate a port. For any other host the first colon starts the port.
  if (host.front() == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else if (const std::size_t port = host.find(':'); port != std::string_view::npos) {
    host = host.substr(0, port);
  }
  parts.host = to_lower(host);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  // The fragment is cut before "?" is searched for, so a "?" inside a fragment is not taken as the
  // start of a query.
  rest = rest.substr(0, rest.find('#'));
  const std::size_t question = rest.find('?');
  parts.path = std::string(rest.substr(0, question));
  if (parts.path.empty()) parts.path = "/";
  if (question != std::string_view::npos) parts.query = std::string(rest.substr(question + 1));
  return parts;
}

std::string url_host(std::string_view url) {
  auto parts = split_url(url);
  return parts ? parts->host : std::string();
}

std::string url_path(std::string_view url) {
  auto parts = split_url(url);
  return parts ? parts->path : std::string();
}

bool host_matches(std::string_view host, std::string_view domain) {
  // An empty domain matches nothing.
  if (host.size() < domain.size() || domain.empty()) return false;
  const std::string_view tail = host.substr(host.size() - domain.size());
  if (!iequals(tail, domain)) return false;
  // The character before the matched tail must be a dot: "v.weishi.qq.com" matches
  // "weishi.qq.com", but "xqq.com" does not match "qq.com".
  return host.size() == domain.size() || host[host.size() - domain.size() - 1] == '.';
}

bool host_matches_any(std::string_view host, std::span<const std::string_view> domains) {
  return std::any_of(domains.begin(), domains.end(),
                     [host](std::string_view domain) { return host_matches(host, domain); });
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two more characters that are both hex digits. Otherwise the "%" is copied as
    // it is, so "%4" and "%zz" stay verbatim.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::string> query_param(std::string_view url, std::string_view name) {
  std::string_view query = url;
  // Without a "?", text containing "://" has no query. Anything else is read as a bare query, so
  // query_param("a=1&b=2", "b") gives "2".
  if (const std::size_t question = url.find('?'); question != std::string_view::npos) {
    query = url.substr(question + 1);
  } else if (url.find("://") != std::string_view::npos) {
    return std::nullopt;
  }
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t equals = pair.find('=');
    // Names are compared after decoding, case-sensitively, and the first match wins. A name
    // without "=" yields an empty string, not nullopt.
    if (percent_decode(pair.substr(0, equals)) == name) {
      return equals == std::string_view::npos ? std::string() : percent_decode(pair.substr(equals + 1));
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return std::nullopt;
}

std::string resolve_reference(std::string_view base, std::string_view location) {
  // A location that parses as absolute http(s) is returned untouched. A base that does not parse
  // leaves the location unresolved.
  if (split_url(location)) return std::string(location);
  auto parts = split_url(base);
  if (!parts) return std::string(location);
  if (location.starts_with("//")) return parts->scheme + ":" + std::string(location);
  const std::string origin = parts->scheme + "://" + parts->authority;
  if (location.empty()) {
    return origin + parts->path + (parts->query.empty() ? "" : "?" + parts->query);
  }
  const std::size_t end = location.find_first_of("?#");
  const std::string_view ref_path = location.substr(0, end);
  const std::string_view tail = end == std::string_view::npos ? std::string_view() : location.substr(end);
  if (ref_path.empty()) {
    // A fragment-only reference keeps the base query, while a reference starting with "?" replaces
    // it.
    if (tail.front() == '#') {
      return origin + parts->path + (parts->query.empty() ? "" : "?" + parts->query) + std::string(tail);
    }
    return origin + parts->path + std::string(tail);
  }
  if (ref_path.front() == '/') return origin + remove_dot_segments(ref_path) + std::string(tail);
  // A relative path is joined to the base directory, which runs through the last slash: base path
  // "/a/b" with "../c" gives "/a/../c", which becomes "/c".
  const std::string directory = parts->path.substr(0, parts->path.rfind('/') + 1);
  return origin + remove_dot_segments(directory + std::string(ref_path)) + std::string(tail);
}

std::string last_path_segment(std::string_view url) {
  // Input that is not an absolute URL is taken as a path, with its query and fragment cut off.
  std::string path = split_url(url) ? url_path(url) : std::string(url.substr(0, url.find_first_of("?#")));
  while (!path.empty() && path.back() == '/')
    path.pop_back();
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace service::sites
