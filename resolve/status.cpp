#include "resolve/status.h"

#include <string>

#include "resolve/texts.h"

namespace resolve {
namespace {

// The service's codes for a reply that worked: a video, or an image post.
constexpr int kOkCode = 200;
constexpr int kImagePostCode = 201;

}  // namespace

std::vector<net::Text> read_images(script::JsonDocument& reply) {
  std::vector<net::Text> images;
  if (reply.TypeOf("data.images") != script::JsonType::array) return images;
  const int count = reply.GetCount("data.images");
  for (int i = 0; i < count; ++i) {
    net::Text address = reply.GetText("data.images[" + std::to_string(i) + "]");
    if (!net::trim(address).empty()) images.push_back(std::move(address));
  }
  return images;
}

std::size_t video_count(const std::vector<net::Text>& addresses) {
  std::size_t count = 0;
  for (const net::Text& address : addresses)
    count += net::trim(address).empty() ? 0 : 1;
  return count;
}

net::Text reply_status(script::JsonDocument& reply, std::size_t videos) {
  const Texts& text = texts();
  // No code at all: nothing came back, or what came was not the service's JSON.
  if (reply.TypeOf("code") != script::JsonType::number) return text.service_unreachable;
  const int code = static_cast<int>(reply.GetNumber("code"));
  if (code == kOkCode || code == kImagePostCode) {
    const std::size_t pictures = read_images(reply).size();
    if (pictures > 0) return text.image_post + std::to_string(pictures) + text.pictures_unit;
    if (videos > 0) return text.parsed_videos + std::to_string(videos) + text.videos_unit;
    return text.no_video;
  }
  // The service words every failure itself, in the user's language.
  net::Text message = net::trim(reply.GetText("msg"));
  if (!message.empty()) return message;
  return text.failed_with_code + std::to_string(code);
}

}  // namespace resolve
