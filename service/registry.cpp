/*
 * Pulls a supported link out of free share text and maps it to an extractor. link_candidates and
 * bare_link_candidates cut runs of link characters into candidate URLs, and link_host reduces each
 * one to a lower-cased host. Registry::find_link then asks by_host, which walks the extractors in
 * the order they were added and tests each domain with host_in_domain. add keeps service paths
 * unique and of the form /video/<name>.
 */
#include "service/registry.h"

#include <algorithm>
#include <stdexcept>

namespace service {
namespace {

constexpr std::string_view kVideoPrefix = "/video/";

bool link_char(unsigned char c) {
  // Control bytes, space, DEL and every non-ASCII byte end a link, so the UTF-8 bytes of text
  // glued to a link never join it.
  if (c <= 0x20 || c >= 0x7F) return false;
  switch (c) {
    case '"':
    case '\'':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return false;
    default:
      return true;
  }
}

bool trailing_punctuation(char c) {
  return c == ')' || c == '.' || c == ',' || c == ';' || c == '!' || c == '?' || c == '"' || c == '\'';
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// Length of the scheme and "://" when `text` starts with an http(s) link, else 0.
std::size_t scheme_length(std::string_view text) {
  if (starts_with_nocase(text, "http://")) return 7;
  if (starts_with_nocase(text, "https://")) return 8;
  return 0;
}

}  // namespace

std::vector<std::string> link_candidates(std::string_view text) {
  std::vector<std::string> found;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t scheme = scheme_length(text.substr(i));
    if (scheme == 0) {
      ++i;
      continue;
    }
    std::size_t end = i + scheme;
    while (end < text.size() && link_char(static_cast<unsigned char>(text[end])))
      ++end;
    std::string_view link = text.substr(i, end - i);
    while (link.size() > scheme && trailing_punctuation(link.back()))
      link.remove_suffix(1);
    if (link.size() > scheme) found.emplace_back(link);
    // Scanning resumes after the whole run, so a link inside another link's query is never offered
    // as a candidate of its own.
    i = std::max(end, i + scheme);
  }
  return found;
}

std::vector<std::string> bare_link_candidates(std::string_view text) {
  std::vector<std::string> found;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!link_char(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && link_char(static_cast<unsigned char>(text[end])))
      ++end;
    std::string_view run = text.substr(i, end - i);
    i = end;
    // Runs that hold an http(s) scheme were already offered by link_candidates, and a "://"
    // elsewhere marks some other scheme, so both are skipped.
    if (scheme_length(run) != 0 || run.find("://") != std::string_view::npos) continue;
    while (!run.empty() && trailing_punctuation(run.back()))
      run.remove_suffix(1);
    // A host of letters, digits, dots and hyphens with a dot in it, then a path: "3.88",
    // "t@m.ae" and "QTO:/" of a share text's code are not links.
    const std::size_t slash = run.find('/');
    if (slash == std::string_view::npos || slash == 0) continue;
    const std::string_view host = run.substr(0, slash);
    const bool host_like = std::all_of(host.begin(), host.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
             c == '-';
    });
    if (!host_like || host.find('.') == std::string_view::npos || host.front() == '.' || host.back() == '.')
      continue;
    // Each bare link gets https put in front; find_link decides whether its host belongs to a
    // site.
    found.push_back("https://" + std::string(run));
  }
  return found;
}

std::string link_host(std::string_view link) {
  const std::size_t scheme = scheme_length(link);
  if (scheme == 0) return {};
  std::string_view authority = link.substr(scheme);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (!authority.empty() && authority.front() == '[') return {};  // no site lives at an IPv6 literal
  // Anything from the first ':' on is the port, so "Example.COM:443" becomes "example.com" after
  // the lowering below.
  authority = authority.substr(0, authority.find(':'));
  std::string host(authority);
  std::transform(host.begin(), host.end(), host.begin(), lower);
  return host;
}

// Matching is on a label boundary: "v.example.com" is in "example.com" because the character
// before the suffix is '.', while "badexample.com" is not, since its character there is 'd'. An
// empty host or domain never matches, so a link without a host finds no site.
bool host_in_domain(std::string_view host, std::string_view domain) {
  if (host.empty() || domain.empty()) return false;
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

Registry::Registry(std::vector<std::unique_ptr<Extractor>> extractors) {
  for (auto& extractor : extractors)
    add(std::move(extractor));
}

void Registry::add(std::unique_ptr<Extractor> extractor) {
  if (!extractor) throw std::invalid_argument("no extractor");
  const std::string_view path = extractor->service_path();
  if (!path.starts_with(kVideoPrefix) || path.size() == kVideoPrefix.size()) {
    throw std::invalid_argument("service path must be /video/<name>: " + std::string(path));
  }
  // A repeated path is found by a linear by_path scan before the extractor is stored.
  if (by_path(path)) throw std::invalid_argument("service path taken twice: " + std::string(path));
  extractors_.push_back(std::move(extractor));
}

const Extractor* Registry::by_path(std::string_view service_path) const {
  for (const auto& extractor : extractors_) {
    if (extractor->service_path() == service_path) return extractor.get();
  }
  return nullptr;
}

// When two extractors' domains overlap, the one added first wins.
const Extractor* Registry::by_host(std::string_view host) const {
  for (const auto& extractor : extractors_) {
    for (std::string_view domain : extractor->domains()) {
      if (host_in_domain(host, domain)) return extractor.get();
    }
  }
  return nullptr;
}

std::variant<FoundLink, Error> Registry::find_link(std::string_view text) const {
  const std::vector<std::string> candidates = link_candidates(text);
  // Every scheme link is tried before any bare one, so a later full link of a site beats an
  // earlier bare site address.
  for (const std::string& link : candidates) {
    if (const Extractor* extractor = by_host(link_host(link))) return FoundLink{link, extractor};
  }
  // A page address copied without its scheme; only a site's own hosts count here, so any
  // "word.word/word" of a text is not taken for a link.
  for (const std::string& link : bare_link_candidates(text)) {
    if (const Extractor* extractor = by_host(link_host(link))) return FoundLink{link, extractor};
  }
  // The detail counts only scheme links: text holding just a bare address of an unknown site still
  // reads "no link in the text".
  return Error{.kind = ErrorKind::unsupported_link,
               .detail = candidates.empty() ? "no link in the text" : "no link of a supported site"};
}

std::string_view site_name(std::string_view service_path) {
  if (service_path.starts_with(kVideoPrefix)) service_path.remove_prefix(kVideoPrefix.size());
  return service_path;
}

}  // namespace service
