#pragma once
// Reading a reply's title, video addresses and cover, and showing them in the window.

#include <vector>

#include "net/fetch.h"
#include "net/text.h"
#include "resolve/site_table.h"
#include "resolve/window.h"
#include "script/json_document.h"

namespace resolve {

// The addresses a reply holds in the given shape, in order: the one text at "data.video", the
// elements of the list at "data.video", or the "url" members of "data.video.download".
std::vector<net::Text> read_addresses(script::JsonDocument& reply, AddressShape shape);

// A single address replaces address box 1 (even when empty). A list puts its first address into
// box 1, its second into box 2 and appends each further one to box 2 on a line of its own; an
// empty list touches neither box, a one-address list leaves box 2 as it was.
void fill_address_boxes(Window& window, const std::vector<net::Text>& addresses, AddressShape shape);

// Which action reads the reply: they differ in the cover and, for some sites, in the shape.
enum class Purpose { parse, download };

struct ShownReply {
  std::vector<net::Text> addresses{};
  AddressShape shape = AddressShape::single;  // how they were read
};

// Shows the reply of `rule`'s site as `purpose` reads it: the title ("data.text") goes to the
// title, the addresses to the address boxes, the cover address is fetched and its bytes become
// the picture. The parse reads the row's address shape; the download reads an array at
// "data.video" as a list where the row allows it.
ShownReply show_reply(Window& window, script::JsonDocument& reply, const SiteRule& rule, Purpose purpose,
                      const net::TransferProgress& progress = {});

}  // namespace resolve
