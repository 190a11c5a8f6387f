/*
 * Turns a service reply into what the window shows. show_reply picks the address shape,
 * read_addresses pulls the addresses from the JSON paths for that shape, and fill_address_boxes
 * spreads them over the two boxes. The title is set, and the cover is fetched over the network and
 * set as the picture.
 */
#include "resolve/reply_addresses.h"

#include <string>

#include "net/web_request.h"
#include "resolve/exchange.h"

namespace resolve {

std::vector<net::Text> read_addresses(script::JsonDocument& reply, AddressShape shape) {
  if (shape == AddressShape::single) return {reply.GetText("data.video")};
  const bool download = shape == AddressShape::download_list;
  const net::Text list = download ? "data.video.download" : "data.video";
  const int count = reply.GetCount(list);
  std::vector<net::Text> addresses;
  for (int i = 0; i < count; ++i) {
    // Builds an element path such as data.video.download[2]; for the download list its url member
    // is read.
    const net::Text element = list + "[" + std::to_string(i) + "]";
    addresses.push_back(reply.GetText(download ? element + ".url" : element));
  }
  return addresses;
}

void fill_address_boxes(Window& window, const std::vector<net::Text>& addresses, AddressShape shape) {
  if (shape == AddressShape::single) {
    window.set_address1(addresses.empty() ? net::Text() : addresses.front());
    return;
  }
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i == 0) {
      window.set_address1(addresses[i]);
    } else if (i == 1) {
      window.set_address2(addresses[i]);
    } else {
      // With four addresses, box 2 ends as the second, then CRLF and the third, then CRLF and the
      // fourth.
      window.append_address2("\r\n" + addresses[i]);
    }
  }
}

ShownReply show_reply(Window& window, script::JsonDocument& reply, const SiteRule& rule, Purpose purpose,
                      const net::TransferProgress& progress) {
  const bool download = purpose == Purpose::download;
  window.set_title(reply.GetText("data.text"));
  AddressShape shape = rule.address_shape;
  // Only a reply that actually holds an array overrides the row's shape; otherwise the row's shape
  // stands.
  if (download && rule.video_may_be_list && reply.TypeOf("data.video") == script::JsonType::array)
    shape = AddressShape::list;
  std::vector<net::Text> addresses = read_addresses(reply, shape);
  fill_address_boxes(window, addresses, shape);
  const net::Text cover = reply.GetText(download ? rule.download_cover : rule.parse_cover);
  window.set_picture(net::web_request({.url = cover, .on_progress = progress, .body_limit = kMaxHeldBody}));
  return {.addresses = std::move(addresses), .shape = shape};
}

}  // namespace resolve
