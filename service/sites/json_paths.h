#pragma once
// JSON read by path ("aweme_details.0.video.cover.url_list.0"), never throwing.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace service::sites {

using Json = nlohmann::json;

// ---- JSON -------------------------------------------------------------------------------------

// Parses a whole body as JSON; nullopt when it is not JSON.
std::optional<Json> parse_json(std::string_view text);
// Parses the JSON value at the start of `text` (leading spaces skipped); whatever follows it (";",
// more statements) is ignored. nullopt when no value parses there.
std::optional<Json> parse_json_prefix(std::string_view text);

// A path is keys and array indices separated by ".", e.g. "aweme_details.0.video.cover.url_list.0";
// "-1" is the last element. Keys containing "." cannot be named this way; use find_key for them.
const Json* json_at(const Json& root, std::string_view path);
// The string there; a number is written as integer or decimal text; anything else gives "".
std::string json_string(const Json& root, std::string_view path);
std::optional<long long> json_int(const Json& root, std::string_view path);
// The array there, or nullptr when absent or not an array.
const Json* json_array(const Json& root, std::string_view path);
// An object member by exact key (for keys with "." or computed keys); nullptr when absent.
const Json* find_key(const Json& object, std::string_view key);

}  // namespace service::sites
