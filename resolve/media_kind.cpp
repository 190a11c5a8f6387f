#include "resolve/media_kind.h"

#include <string>

namespace resolve {
namespace {

bool at(std::string_view head, std::size_t offset, std::string_view signature) {
  return head.size() >= offset + signature.size() && head.substr(offset, signature.size()) == signature;
}

constexpr char kMpegTsSync = 0x47;
constexpr std::size_t kMpegTsPacket = 188;

}  // namespace

MediaKind first_bytes_kind(std::string_view head) {
  using namespace std::string_view_literals;
  // ISO media files open with a box: a 4-byte size, then its type. Old QuickTime files may
  // start straight with the movie or its data.
  for (std::string_view box : {"ftyp"sv, "moov"sv, "mdat"sv}) {
    if (at(head, 4, box)) return MediaKind::video;
  }
  if (at(head, 0, "\x1A\x45\xDF\xA3"sv)) return MediaKind::video;  // EBML: Matroska, WebM
  if (at(head, 0, "FLV\x01"sv)) return MediaKind::video;
  // A transport stream is 188-byte packets, each opening with the sync byte; one 'G' alone is
  // too common a first letter to trust, so the second packet must agree.
  if (head.size() > kMpegTsPacket && head[0] == kMpegTsSync && head[kMpegTsPacket] == kMpegTsSync) {
    return MediaKind::video;
  }
  if (at(head, 0, "\xFF\xD8\xFF"sv)) return MediaKind::picture;
  if (at(head, 0, "\x89PNG\r\n\x1A\n"sv)) return MediaKind::picture;
  if (at(head, 0, "GIF87a"sv) || at(head, 0, "GIF89a"sv)) return MediaKind::picture;
  if (at(head, 0, "RIFF"sv) && at(head, 8, "WEBP"sv)) return MediaKind::picture;
  return MediaKind::unknown;
}

bool document_type(std::string_view content_type) {
  std::string type(content_type.substr(0, content_type.find(';')));
  for (char& c : type)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
    type.pop_back();
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t'))
    type.erase(0, 1);
  if (type.starts_with("text/")) return true;
  if (type.ends_with("+json") || type.ends_with("+xml")) return true;
  for (std::string_view document : {"application/json", "application/xml", "application/javascript",
                                    "application/x-javascript", "application/xhtml"}) {
    if (type == document) return true;
  }
  return false;
}

}  // namespace resolve
