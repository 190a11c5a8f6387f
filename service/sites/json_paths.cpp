/*
 * Reads JSON without throwing, using nlohmann::json: it parses a whole body or a leading value and
 * looks values up by dotted path. json_at walks the path one segment at a time, taking a segment
 * as an index or a key according to the current node. json_string, json_int and json_array add
 * type checks on top of it, and find_key is the object step it uses.
 */
#include "service/sites/json_paths.h"

#include <charconv>
#include <sstream>

#include "service/sites/url.h"

namespace service::sites {

// ---- JSON -------------------------------------------------------------------------------------

std::optional<Json> parse_json(std::string_view text) {
  // Without exceptions, bad input, trailing text included, comes back as a discarded value, not a
  // throw.
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<Json> parse_json_prefix(std::string_view text) {
  // A stream read takes one value and leaves the rest unread, which is what a script
  // assignment followed by more statements needs.
  std::istringstream stream{std::string(text)};
  Json value;
  try {
    stream >> value;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  return value;
}

const Json* json_at(const Json& root, std::string_view path) {
  const Json* node = &root;
  while (!path.empty()) {
    const std::size_t dot = path.find('.');
    const std::string_view segment = path.substr(0, dot);
    // "a.b" reads "a" then "b"; an empty path returns root itself.
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    if (node->is_array()) {
      long long index = 0;
      // Only "-1" may be negative: on [x,y,z] it selects z, and on an empty array it gives
      // nullptr.
      if (segment == "-1") {
        if (node->empty()) return nullptr;
        index = static_cast<long long>(node->size()) - 1;
      } else if (!all_digits(segment) ||
                 std::from_chars(segment.data(), segment.data() + segment.size(), index).ec != std::errc()) {
        return nullptr;
      }
      // Indices past the end give nullptr, never an inserted element.
      if (index < 0 || static_cast<std::size_t>(index) >= node->size()) return nullptr;
      node = &(*node)[static_cast<std::size_t>(index)];
    } else if (node->is_object()) {
      node = find_key(*node, segment);
      if (!node) return nullptr;
    } else {
      // A scalar with path segments left cannot be descended.
      return nullptr;
    }
  }
  return node;
}

std::string json_string(const Json& root, std::string_view path) {
  const Json* node = json_at(root, path);
  if (!node) return {};
  if (node->is_string()) return node->get<std::string>();
  if (node->is_number_integer()) return std::to_string(node->get<long long>());
  if (node->is_number_unsigned()) return std::to_string(node->get<unsigned long long>());
  // Integers become decimal text and floats take their dump form (2.5 gives "2.5"); booleans,
  // null, arrays and objects give "".
  if (node->is_number_float()) return node->dump();
  return {};
}

// Integers, or strings that are wholly an integer ("42" but not " 42" or "42a"), give a value;
// floats and booleans give nullopt.
std::optional<long long> json_int(const Json& root, std::string_view path) {
  const Json* node = json_at(root, path);
  if (!node) return std::nullopt;
  if (node->is_number_integer()) return node->get<long long>();
  if (node->is_string()) {
    const std::string text = node->get<std::string>();
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size()) return value;
  }
  return std::nullopt;
}

const Json* json_array(const Json& root, std::string_view path) {
  const Json* node = json_at(root, path);
  return node && node->is_array() ? node : nullptr;
}

const Json* find_key(const Json& object, std::string_view key) {
  // A non-object yields nullptr rather than throwing.
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

}  // namespace service::sites
