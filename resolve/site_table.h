#pragma once
// The sites the program serves, and how a link is assigned to one of them.
//
// Rows are tried in table order and the first whose match text occurs in the link wins, so an
// address that names two sites goes to the earlier row. Matching compares bytes exactly (letter
// case counts) and steps over the link by whole GBK characters.

#include <array>
#include <span>
#include <string_view>

namespace resolve {

// Where a parse service reply carries the video addresses.
enum class AddressShape {
  single,         // one address text at "data.video"
  list,           // an array of address texts at "data.video"
  download_list,  // an array of objects at "data.video.download", each address in "url"
};

// Appended to some replies' addresses; removed (any letter case) where an address is used,
// unless the row keeps it.
inline constexpr std::string_view kMp4Marker = "#mp4";

// One row a site: everything the actions do differently for it. Adding a site is adding a row.
struct SiteRule {
  std::string_view site{};  // tells the rows apart; never shown
  // The texts of the row's first forms, then those of link forms the sites added later; an empty
  // slot is unused.
  std::array<std::string_view, 5> match_texts{};
  std::string_view service_path{};  // the path on the parse service's API host
  AddressShape address_shape = AddressShape::single;
  // The download reads an array at "data.video" as a list, and a text there as the one video.
  bool video_may_be_list = false;
  // Where the cover picture's address is: for the parse, and for the download.
  std::string_view parse_cover = "data.cover";
  std::string_view download_cover = "data.cover";
  // The download saves the addresses with their kMp4Marker (else every one is removed).
  bool keeps_mp4_marker = false;
  // A link holding this text already is the video's address and is never sent to the service;
  // empty: no such links.
  std::string_view direct_video_marker{};
};

// The nine rows, in the order they are tried.
std::span<const SiteRule> site_table();

// The first row with a match text in `link` (the URL box's whole text, untrimmed), or nullptr.
const SiteRule* classify_link(std::string_view link);

}  // namespace resolve
