#pragma once
// The extractors the service knows, keyed by service path, and the routine that finds the link
// in a pasted share text.
//
// Finding the link: candidates are runs that start with "http://" or "https://" (any letter
// case) and go on over printable ASCII except whitespace and " ' < > \ ^ ` { | }, so Chinese
// text glued to a link ends it. Trailing ) . , ; ! ? " ' are cut off. A candidate's host is
// lower-cased, stripped of user information and port, and belongs to a site when it equals one
// of the site's domains or ends with "." + one; matching the host, never a substring of the
// whole text, keeps a site's name in another link's query from counting. The first candidate
// that belongs to a registered site wins; when none does, the first link written without its
// scheme whose host belongs to one (bare_link_candidates).

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "service/extractor.h"

namespace service {

// The candidate links of `text`, in order, trailing punctuation cut.
std::vector<std::string> link_candidates(std::string_view text);

// Links written without a scheme ("iesdouyin.com/share/video/1"), with "https://" put in front,
// in order: runs of the same characters that hold no scheme, whose text before the first "/" is
// a host name with a dot. Whether a host belongs to a site is the caller's question.
std::vector<std::string> bare_link_candidates(std::string_view text);

// The host of an http(s) link, lower-cased, without user information or port; empty when the
// link has none.
std::string link_host(std::string_view link);

// host equals domain or ends with "." + domain.
bool host_in_domain(std::string_view host, std::string_view domain);

struct FoundLink {
  std::string link{};
  const Extractor* extractor = nullptr;
};

class Registry {
 public:
  Registry() = default;
  explicit Registry(std::vector<std::unique_ptr<Extractor>> extractors);
  Registry(Registry&&) = default;
  Registry& operator=(Registry&&) = default;

  // Throws std::invalid_argument for a path already taken or one that is not "/video/<name>".
  void add(std::unique_ptr<Extractor> extractor);

  const Extractor* by_path(std::string_view service_path) const;
  const Extractor* by_host(std::string_view host) const;
  const std::vector<std::unique_ptr<Extractor>>& extractors() const { return extractors_; }

  // The first candidate link of `text` whose host belongs to a registered site; an
  // unsupported_link Error when there is none.
  std::variant<FoundLink, Error> find_link(std::string_view text) const;

 private:
  std::vector<std::unique_ptr<Extractor>> extractors_;
};

// "douyin" for "/video/douyin".
std::string_view site_name(std::string_view service_path);

}  // namespace service
