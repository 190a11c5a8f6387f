/*
 * Parses an HTML string with gumbo and answers simple selector queries over the tree it builds.
 * Before parsing, the constructor bounds the nesting depth from the raw tags with nesting_bound;
 * above max_html_depth the page is left unparsed and every query finds nothing. Each query goes
 * through Document::each: read_selector turns the selector into compounds, walk visits nodes in
 * document order with an explicit stack, and each node that passes matches_selector goes to a
 * callback, which returns false to end the walk. script_json builds on scripts() and
 * parse_json_prefix.
 */
#include "service/sites/html.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>

#include "service/sites/url.h"

namespace service::sites {

// ---- HTML -------------------------------------------------------------------------------------

namespace {

// One bracket test: a nullopt value checks only that the attribute is present, while a value also
// requires exact equality.
struct AttributeTest {
  std::string name;
  std::optional<std::string> value;
};

// One space-separated part of a selector; an empty tag, id or list puts no constraint on that
// aspect, so ".x" matches any tag.
struct Compound {
  std::string tag{};
  std::string id{};
  std::vector<std::string> classes{};
  std::vector<AttributeTest> attributes{};
};

// Characters of tag, id, class and attribute names; nesting_bound also uses it to find where a tag
// name ends.
bool name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':';
}

// Reads "tag#id.class[attr=value]" compounds separated by spaces; nullopt on anything else.
std::optional<std::vector<Compound>> read_selector(std::string_view selector) {
  std::vector<Compound> compounds;
  std::size_t i = 0;
  auto read_name = [&]() {
    const std::size_t start = i;
    while (i < selector.size() && name_char(selector[i]))
      ++i;
    return std::string(selector.substr(start, i - start));
  };
  while (i < selector.size()) {
    if (selector[i] == ' ') {
      ++i;
      continue;
    }
    Compound compound;
    // Only the tag is lowercased, to compare with tag_name_of; ids and classes stay case
    // sensitive, so "DIV.Main" gives tag "div" and class "Main". An empty tag (as in ".x") is
    // allowed.
    compound.tag = to_lower(read_name());
    // A compound ends at a space; any character other than '#', '.' or '[' here (such as '>' or
    // '*') rejects the whole selector.
    while (i < selector.size() && selector[i] != ' ') {
      const char kind = selector[i++];
      if (kind == '#') {
        compound.id = read_name();
        if (compound.id.empty()) return std::nullopt;
      } else if (kind == '.') {
        compound.classes.push_back(read_name());
        if (compound.classes.back().empty()) return std::nullopt;
      } else if (kind == '[') {
        AttributeTest test{.name = to_lower(read_name()), .value = std::nullopt};
        // The name is lowercased, as attribute() and attributes() lowercase theirs. "[href" at the
        // end of the selector fails because no ']' can follow.
        if (test.name.empty() || i >= selector.size()) return std::nullopt;
        if (selector[i] == '=') {
          ++i;
          std::string value;
          // A quoted value runs to the matching quote, so it may hold spaces and ']': [content="a
          // b]"] gives "a b]", then a ']' is still required.
          if (i < selector.size() && (selector[i] == '"' || selector[i] == '\'')) {
            const char quote = selector[i++];
            const std::size_t end = selector.find(quote, i);
            if (end == std::string_view::npos) return std::nullopt;
            value = std::string(selector.substr(i, end - i));
            i = end + 1;
          } else {
            // An unquoted value runs to the next ']', spaces included: [a=x y] gives "x y".
            const std::size_t end = selector.find(']', i);
            if (end == std::string_view::npos) return std::nullopt;
            value = std::string(selector.substr(i, end - i));
            // i is left on the ']', which the check below consumes.
            i = end;
          }
          test.value = std::move(value);
        }
        if (i >= selector.size() || selector[i] != ']') return std::nullopt;
        ++i;
        compound.attributes.push_back(std::move(test));
      } else {
        return std::nullopt;
      }
    }
    compounds.push_back(std::move(compound));
  }
  // An empty or all-space selector is rejected, so each() visits nothing.
  if (compounds.empty()) return std::nullopt;
  return compounds;
}

// The returned pointer belongs to the parse tree and lives as long as the Document. Non-element
// nodes have no attributes.
const char* attribute_of(const GumboNode* node, std::string_view name) {
  if (node->type != GUMBO_NODE_ELEMENT) return nullptr;
  const GumboAttribute* attribute =
      gumbo_get_attribute(&node->v.element.attributes, std::string(name).c_str());
  return attribute ? attribute->value : nullptr;
}

std::string tag_name_of(const GumboNode* node) {
  // Known tags take gumbo's normalized name; unknown ones, such as custom elements, are read from
  // the source tag text with "<", ">" and attributes stripped.
  if (node->v.element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(node->v.element.tag);
  GumboStringPiece original = node->v.element.original_tag;
  gumbo_tag_from_original_text(&original);
  return to_lower(std::string_view(original.data, original.length));
}

// Splits the class list on HTML whitespace and compares whole tokens, so ".nav" does not match
// class="navbar".
bool has_class(const char* list, std::string_view wanted) {
  std::string_view classes = list;
  while (!classes.empty()) {
    const std::size_t start = classes.find_first_not_of(" \t\n\r\f");
    if (start == std::string_view::npos) break;
    classes = classes.substr(start);
    const std::size_t end = classes.find_first_of(" \t\n\r\f");
    if (classes.substr(0, end) == wanted) return true;
    // No whitespace follows this token, so it was the last one.
    if (end == std::string_view::npos) break;
    classes = classes.substr(end);
  }
  return false;
}

bool matches(const GumboNode* node, const Compound& compound) {
  if (node->type != GUMBO_NODE_ELEMENT) return false;
  if (!compound.tag.empty() && tag_name_of(node) != compound.tag) return false;
  if (!compound.id.empty()) {
    const char* id = attribute_of(node, "id");
    if (!id || compound.id != id) return false;
  }
  for (const std::string& wanted : compound.classes) {
    const char* classes = attribute_of(node, "class");
    if (!classes || !has_class(classes, wanted)) return false;
  }
  for (const AttributeTest& test : compound.attributes) {
    const char* value = attribute_of(node, test.name);
    // [attr] passes on any value, empty included; [attr=v] needs an exact, case-sensitive match.
    if (!value || (test.value && *test.value != value)) return false;
  }
  return true;
}

// Whether `node` matches the last compound and its ancestors match the others in order.
bool matches_selector(const GumboNode* node, const std::vector<Compound>& compounds) {
  // Ancestors are matched greedily, nearest first. For "#a .b img" the node must be an img;
  // walking up, the first ancestor matching .b uses that compound, and a later ancestor must match
  // #a. The document node never matches because it is not an element.
  if (!matches(node, compounds.back())) return false;
  std::size_t next = compounds.size() - 1;
  for (const GumboNode* up = node->parent; up && next > 0; up = up->parent) {
    if (matches(up, compounds[next - 1])) --next;
  }
  return next == 0;
}

// Depth-first preorder from node. A visit returning false ends the whole walk, not just the
// subtree below that node.
template <typename Visit>
void walk(const GumboNode* node, Visit&& visit) {
  // An explicit stack: a hostile page could nest deep enough to exhaust the thread's stack.
  std::vector<const GumboNode*> stack{node};
  while (!stack.empty()) {
    const GumboNode* current = stack.back();
    stack.pop_back();
    if (!visit(current)) return;
    const GumboVector* children = nullptr;
    // Templates keep their children in the element record; text and comment nodes have none.
    if (current->type == GUMBO_NODE_ELEMENT || current->type == GUMBO_NODE_TEMPLATE) {
      children = &current->v.element.children;
    } else if (current->type == GUMBO_NODE_DOCUMENT) {
      children = &current->v.document.children;
    }
    if (!children) continue;
    // Children are pushed last to first, so the first child is popped next and the visit order is
    // document order.
    for (unsigned i = children->length; i > 0; --i) {
      stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
    }
  }
}

// Joins the text of every descendant, then collapses whitespace runs to one space and drops
// leading and trailing whitespace: "  a \n b  " gives "a b".
std::string collect_text(const GumboNode* node) {
  std::string raw;
  walk(node, [&](const GumboNode* current) {
    if (current->type == GUMBO_NODE_TEXT || current->type == GUMBO_NODE_CDATA ||
        current->type == GUMBO_NODE_WHITESPACE) {
      raw += current->v.text.text;
    }
    return true;
  });
  std::string out;
  bool space = false;
  for (char c : raw) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      // A space is owed only once some text has been written, and it is written only before a
      // later character, so leading and trailing runs vanish.
      space = !out.empty();
    } else {
      if (space) out += ' ';
      space = false;
      out += c;
    }
  }
  return out;
}

// Case-insensitive prefix test at `at`, which must not exceed text.size().
bool starts_with_word(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  return iequals(text.substr(at, word.size()), word);
}

// An upper bound on how deep the document's elements nest, from its tags alone: gumbo's time
// grows faster than the square of the depth (20,000 nested elements take seconds), so a hostile
// page must be refused before it reaches the parser. Void elements, "/>" and raw-text elements
// are skipped; elements the parser closes by implication (p, li) count as open, so this errs
// high, which real pages (a few dozen levels) never come near.
std::size_t nesting_bound(std::string_view html) {
  static constexpr std::string_view void_elements[] = {"area",  "base",   "br",    "col",  "embed",
                                                       "hr",    "img",    "input", "link", "meta",
                                                       "param", "source", "track", "wbr"};
  std::size_t depth = 0;
  std::size_t deepest = 0;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    const std::size_t close = html.find('>', i);
    // A '<' with no later '>' ends the scan.
    if (close == std::string_view::npos) break;
    if (starts_with_word(html, i, "<!--")) {
      const std::size_t end = html.find("-->", i + 4);
      // An unterminated comment ends the scan.
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    if (i + 1 < html.size() && html[i + 1] == '/') {
      // Clamped at zero so stray end tags cannot wrap the count.
      if (depth > 0) --depth;
    } else if (i + 1 < html.size() && std::isalpha(static_cast<unsigned char>(html[i + 1]))) {
      std::size_t name_end = i + 1;
      while (name_end < html.size() && name_char(html[name_end]))
        ++name_end;
      const std::string name = to_lower(html.substr(i + 1, name_end - i - 1));
      const bool is_void =
          std::find(std::begin(void_elements), std::end(void_elements), name) != std::end(void_elements);
      if (name == "script" || name == "style" || name == "textarea" || name == "title") {
        // Raw text: no tags inside until the element's own end tag.
        const std::string end_tag = "</" + name;
        std::size_t end = close + 1;
        // Finds the element's own end tag case-insensitively: in "<script>if(a</b)</SCRIPT>", the
        // "</b" is skipped and the scan stops at "</SCRIPT".
        while ((end = html.find("</", end)) != std::string_view::npos &&
               !starts_with_word(html, end, end_tag)) {
          end += 2;
        }
        // Skipping the whole body keeps markup inside scripts and styles from counting;
        // unterminated raw text ends the scan.
        i = end == std::string_view::npos ? html.size() : end + end_tag.size();
        continue;
      }
      // "<div><div></div><br><p/>" gives 2: the br is void and "/>" opens nothing.
      if (!is_void && html[close - 1] != '/') deepest = std::max(deepest, ++depth);
    }
    i = close + 1;
  }
  return deepest;
}

}  // namespace

// Holds the copy of the input that the parse tree refers to (original_tag pieces point into it),
// so the source must outlive output.
struct Html::Document {
  std::string source;
  GumboOutput* output = nullptr;
  ~Document() {
    if (output) gumbo_destroy_output(&kGumboDefaultOptions, output);
  }

  template <typename Visit>
  void each(std::string_view selector, Visit&& visit) const {
    if (!output) return;
    auto compounds = read_selector(selector);
    // The selector is parsed again on every query; a malformed one finds nothing.
    if (!compounds) return;
    walk(output->document, [&](const GumboNode* node) {
      // The callback's result passes through, so a false return stops the walk.
      if (matches_selector(node, *compounds)) return visit(node);
      return true;
    });
  }
};

// The Document exists even when the page is refused, so queries reach each() and find nothing.
Html::Html(std::string_view document) : document_(std::make_unique<Document>()) {
  if (nesting_bound(document) > max_html_depth) return;
  // Gumbo parses the stored copy, not the caller's buffer, which may not live as long.
  document_->source = std::string(document);
  document_->output =
      gumbo_parse_with_options(&kGumboDefaultOptions, document_->source.data(), document_->source.size());
}

Html::~Html() = default;

bool Html::parsed() const {
  // document_ is null only in a moved-from Html.
  return document_ && document_->output;
}
Html::Html(Html&&) noexcept = default;
Html& Html::operator=(Html&&) noexcept = default;

std::optional<std::string> Html::attribute(std::string_view selector, std::string_view name) const {
  std::optional<std::string> found;
  document_->each(selector, [&](const GumboNode* node) {
    if (const char* value = attribute_of(node, to_lower(name))) {
      found = value;
      // Stops at the first matching element that has the attribute; matching elements that lack it
      // are skipped.
      return false;
    }
    return true;
  });
  return found;
}

std::vector<std::string> Html::attributes(std::string_view selector, std::string_view name) const {
  std::vector<std::string> found;
  document_->each(selector, [&](const GumboNode* node) {
    if (const char* value = attribute_of(node, to_lower(name))) found.emplace_back(value);
    return true;
  });
  return found;
}

std::optional<std::string> Html::text(std::string_view selector) const {
  std::optional<std::string> found;
  document_->each(selector, [&](const GumboNode* node) {
    // The first match ends the walk even when its text is empty, so "" (match) differs from
    // nullopt (no match).
    found = collect_text(node);
    return false;
  });
  return found;
}

std::vector<std::string> Html::scripts() const {
  std::vector<std::string> found;
  document_->each("script", [&](const GumboNode* node) {
    std::string text;
    // Only direct text children are joined; a script with src and no body gives "".
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(children.data[i]);
      if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE ||
          child->type == GUMBO_NODE_CDATA) {
        text += child->v.text.text;
      }
    }
    found.push_back(std::move(text));
    return true;
  });
  return found;
}

std::optional<Json> Html::script_json(std::string_view marker) const {
  for (const std::string& script : scripts()) {
    // The first script holding the marker decides: if no '=' follows it, the result is nullopt and
    // later scripts are not tried. With marker "window.X", "window.X.y = 1" fails because '.'
    // follows.
    const std::size_t at = script.find(marker);
    if (at == std::string::npos) continue;
    std::string_view rest = std::string_view(script).substr(at + marker.size());
    const std::size_t value = rest.find_first_not_of(" \t\r\n");
    if (value == std::string_view::npos || rest[value] != '=') return std::nullopt;
    // parse_json_prefix skips the spaces after the '=' itself.
    return parse_json_prefix(rest.substr(value + 1));
  }
  return std::nullopt;
}

}  // namespace service::sites
