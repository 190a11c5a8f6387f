/*
 * Text helpers for HTTP exchanges: splitting a header line at its colon, cutting out the text
 * between two markers, and merging a stored cookie list with the one a response brought. Positions
 * from find_text are used as 1-based, with -1 meaning no match, and find_item follows the same
 * rule. merge_cookies builds on cookie_name, has_cookie_named and unique_items, and rewrites its
 * first argument with the result.
 */
#include "net/cookies.h"

#include <utility>

#include "net/codepage.h"

namespace net {
namespace {

constexpr std::string_view kDeleted = "=deleted";
constexpr std::string_view kListSeparator = "; ";

// Each item comes back trimmed, so names compare without the blank that follows a "; " separator.
std::vector<Text> trimmed_items(std::string_view list) {
  std::vector<Text> items = split(list, ";");
  for (Text& item : items)
    item = trim(item);
  return items;
}

// A marker may write a double quote as this word, converted once.
const Text& quote_word() {
  static const Text word = utf8_to_gbk_text("#引号");
  return word;
}

// Any item whose value is the word deleted counts, e.g. "sid=deleted"; merge_cookies leaves such
// items out of its result.
bool is_deleted(std::string_view item) {
  return item.ends_with(kDeleted);
}

}  // namespace

// With the colon at 1-based position p, the first p - 1 characters are the name; a line without a
// colon has no name.
Text header_name(std::string_view line) {
  const int colon = find_text(line, ":");
  if (colon == -1) return {};
  return trim(line.substr(0, static_cast<std::size_t>(colon - 1)));
}

// The view's index p is the first character after the colon, so the value leaves the colon out; a
// line without a colon yields empty.
Text header_value(std::string_view line) {
  const int colon = find_text(line, ":");
  if (colon == -1) return {};
  return trim(line.substr(static_cast<std::size_t>(colon)));
}

// For text "a[b]c" with front "[" and back "]": front_at is 2, content_at is 3 and back_at is 4,
// so substr(2, 1) gives "b". The back marker is searched only after the front one ends, and either
// marker missing yields empty.
Text text_between(std::string_view text, std::string_view front, std::string_view back, int start,
                  bool ignore_case) {
  const Text front_marker = replace_all(front, quote_word(), "\"");
  const Text back_marker = replace_all(back, quote_word(), "\"");

  int front_at = find_text(text, front_marker, start, ignore_case);
  if (front_at == -1) return {};
  // An empty front marker stands for the start of the text, whatever `start` said.
  if (front_marker.empty()) front_at = 1;

  const int content_at = front_at + static_cast<int>(front_marker.size());
  const int back_at = find_text(text, back_marker, content_at, ignore_case);
  if (back_at == -1) return {};
  return Text(
      text.substr(static_cast<std::size_t>(content_at - 1), static_cast<std::size_t>(back_at - content_at)));
}

// For old "a=1; b=2" and new "b=3; c=deleted", merged is b=3, c=deleted, a=1, and skipping the
// deleted item gives "b=3; a=1". A deleted item still claims its name, so an old cookie with that
// name is dropped too. Both arguments are left trimmed, and old_list ends up holding the result.
Text merge_cookies(Text& old_list, Text& new_list) {
  old_list = trim(old_list);
  new_list = trim(new_list);

  std::vector<Text> merged = trimmed_items(new_list);
  // The response's cookies win; old ones fill in the names it did not set, first one first.
  for (const Text& item : trimmed_items(old_list)) {
    if (!has_cookie_named(merged, cookie_name(item))) merged.push_back(item);
  }

  Text joined;
  for (const Text& item : merged) {
    if (is_deleted(item)) continue;
    joined += item;
    joined += kListSeparator;
  }
  // Removes the separator after the last item.
  if (!joined.empty()) joined.resize(joined.size() - kListSeparator.size());

  // Drops items repeated word for word, keeping the first of each.
  old_list = unique_items(joined, kListSeparator);
  return old_list;
}

// An item without "=" is its own name, trimmed.
Text cookie_name(std::string_view item) {
  const int equals = find_text(item, "=");
  if (equals == -1) return trim(item);
  return trim(item.substr(0, static_cast<std::size_t>(equals - 1)));
}

bool has_cookie_named(const std::vector<Text>& items, std::string_view name) {
  for (const Text& item : items) {
    if (cookie_name(item) == name) return true;
  }
  return false;
}

Text unique_items(std::string_view text, std::string_view separator) {
  std::vector<Text> kept;
  for (Text& piece : split(text, separator)) {
    if (find_item(kept, piece) == -1) kept.push_back(std::move(piece));
  }
  Text joined;
  for (const Text& piece : kept) {
    joined += piece;
    joined += separator;
  }
  if (!kept.empty()) joined.resize(joined.size() - separator.size());
  return joined;
}

// The index is 1-based, so a match in the first element gives 1.
int find_item(const std::vector<Text>& list, std::string_view text) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == text) return static_cast<int>(i + 1);
  }
  return -1;
}

}  // namespace net
