/*
 * Builds the deterministic media bytes, or hands out bytes read from a media folder instead. A key
 * is hashed to a seed, the seed drives a byte pattern, and generated_video and generated_picture
 * wrap that pattern in MP4 boxes or JPEG markers. Media::load reads the folder once. After that,
 * video() and picture() return the file's shared bytes for every key when a file was read, and
 * otherwise build fresh bytes for the given key on each call.
 */
#include "tools/sitesim/media.h"

#include <cstdint>
#include <fstream>
#include <iterator>

namespace sitesim {
namespace {

std::uint32_t fnv1a(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : text)
    hash = (hash ^ c) * 16777619u;
  return hash;
}

// A byte stream that differs per key and does not repeat within a file, so a shifted or
// spliced copy shows.
std::string pattern(std::string_view key, std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t seed = fnv1a(key);
  for (std::size_t i = 0; i < size; ++i) {
    // Each byte depends on both the index and the key's seed, so two keys give different streams
    // of the same length.
    auto mixed = (static_cast<std::uint32_t>(i) + seed) * 2654435761u;
    out[i] = static_cast<char>((mixed >> 24) ^ (mixed >> 11));
  }
  return out;
}

void append_be32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

std::shared_ptr<const std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  auto bytes =
      std::make_shared<std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // An empty file counts as absent, so the generated bytes are served instead.
  return bytes->empty() ? nullptr : bytes;
}

}  // namespace

std::string generated_video(std::string_view key, std::size_t size) {
  std::string out;
  append_be32(out, 24);
  out += "ftypisom";
  append_be32(out, 0x200);
  out += "isommp41";
  // The two box headers take 32 bytes, so the file is exactly `size` long when size exceeds 32:
  // 4096 gives a 4064-byte payload and an mdat box size of 4072. At 32 or less the mdat is empty
  // and the file is 32 bytes.
  std::size_t payload = size > 32 ? size - 32 : 0;
  append_be32(out, static_cast<std::uint32_t>(payload + 8));
  out += "mdat";
  out += pattern(key, payload);
  return out;
}

std::string generated_picture(std::string_view key) {
  std::string out("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
  // A comment segment carries the key's pattern: the picture stays well framed.
  std::string body = pattern(key, 64);
  out += "\xFF\xFE";
  out.push_back(0);
  // The segment length, 66, counts its own two bytes plus the 64 pattern bytes, so the high byte
  // is 0.
  out.push_back(static_cast<char>(body.size() + 2));
  out += body;
  out += "\xFF\xD9";
  return out;
}

Media Media::load(const std::filesystem::path& dir, std::size_t video_size) {
  Media media;
  media.video_size = video_size;
  if (!dir.empty()) {
    media.video_file = read_file(dir / "video.mp4");
    media.picture_file = read_file(dir / "cover.jpg");
  }
  return media;
}

std::shared_ptr<const std::string> Media::video(std::string_view key) const {
  if (video_file) return video_file;
  return std::make_shared<const std::string>(generated_video(key, video_size));
}

std::shared_ptr<const std::string> Media::picture(std::string_view key) const {
  if (picture_file) return picture_file;
  return std::make_shared<const std::string>(generated_picture(key));
}

}  // namespace sitesim
