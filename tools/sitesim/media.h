#pragma once
// The bytes the simulated CDNs serve: a small valid MP4 (an ftyp box, then mdat) and a small
// JPEG-framed picture, both deterministic per key so a test can recompute them; or, when a
// media folder is given, its video.mp4 and cover.jpg for every video and picture.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace sitesim {

inline constexpr std::size_t kDefaultVideoSize = 4096;

std::string generated_video(std::string_view key, std::size_t size = kDefaultVideoSize);
std::string generated_picture(std::string_view key);

struct Media {
  std::shared_ptr<const std::string> video_file{};    // from the media folder, when given
  std::shared_ptr<const std::string> picture_file{};  // likewise
  std::size_t video_size = kDefaultVideoSize;

  // Reads dir/video.mp4 and dir/cover.jpg where present; an empty path reads nothing.
  static Media load(const std::filesystem::path& dir, std::size_t video_size);
  std::shared_ptr<const std::string> video(std::string_view key) const;
  std::shared_ptr<const std::string> picture(std::string_view key) const;
};

}  // namespace sitesim
