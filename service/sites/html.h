#pragma once
// HTML as browsers parse it (gumbo), read by simple selectors. Gumbo stays out of this header so
// that a site file sees only strings and JSON.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/sites/json_paths.h"

namespace service::sites {

// ---- HTML -------------------------------------------------------------------------------------

// A parsed HTML document (gumbo, as browsers parse), queried with simple selectors: compounds of
// `tag`, `#id`, `.class`, `[attr]`, `[attr=value]` / `[attr="value"]`, separated by spaces for
// descendants, e.g. `#detailVideo img`, `meta[property="og:video"]`, `.detail-name a`.
class Html {
 public:
  // A document whose elements could nest deeper than max_html_depth is not parsed (the parser's
  // time grows steeply with depth): every query then finds nothing and parsed() is false.
  static constexpr std::size_t max_html_depth = 2000;

  explicit Html(std::string_view document);
  ~Html();
  Html(Html&&) noexcept;
  Html& operator=(Html&&) noexcept;
  Html(const Html&) = delete;
  Html& operator=(const Html&) = delete;

  bool parsed() const;

  // The attribute of the first matching element that has it; nullopt when none has.
  std::optional<std::string> attribute(std::string_view selector, std::string_view name) const;
  // That attribute on every matching element that has it, in document order.
  std::vector<std::string> attributes(std::string_view selector, std::string_view name) const;
  // Text content of the first matching element, whitespace collapsed and trimmed; nullopt when
  // no element matches.
  std::optional<std::string> text(std::string_view selector) const;
  // Raw text of every <script> element, in document order.
  std::vector<std::string> scripts() const;
  // The JSON assigned after `marker` in the first script containing it, e.g. marker
  // "window._ROUTER_DATA" for `window._ROUTER_DATA = {...}</script>`: the "=" and spaces after
  // the marker are skipped, a trailing ";" or later statements ignored. nullopt when no script
  // holds the marker or no JSON value follows it.
  std::optional<Json> script_json(std::string_view marker) const;

 private:
  struct Document;
  std::unique_ptr<Document> document_;
};

}  // namespace service::sites
