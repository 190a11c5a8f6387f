#pragma once
// The one line a click leaves beside the buttons, kept until the next click: what the parse
// service's reply says (its code and message), that the service could not be reached or read,
// or, for a reply that worked, how many videos or pictures it names.

#include <cstddef>
#include <vector>

#include "net/text.h"
#include "script/json_document.h"

namespace resolve {

// The reply's pictures at "data.images" (an image post); empty for a video.
std::vector<net::Text> read_images(script::JsonDocument& reply);

// How many of the addresses are not empty.
std::size_t video_count(const std::vector<net::Text>& addresses);

// `videos`: how many non-empty video addresses the click read from the reply.
net::Text reply_status(script::JsonDocument& reply, std::size_t videos);

}  // namespace resolve
