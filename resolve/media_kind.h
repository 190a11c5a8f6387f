#pragma once
// Telling a video or a picture from an error page by what a server sends: its Content-Type and
// the first bytes of its body. A site that refuses a download often answers 200 with an HTML or
// JSON page; saved under a video's name it would be a failure reported as success.

#include <cstddef>
#include <string_view>

namespace resolve {

// Bytes of the body's head that first_bytes_kind needs at most (an MPEG-TS packet and the next
// sync byte).
inline constexpr std::size_t kMediaHeadBytes = 189;

enum class MediaKind {
  unknown,  // no signature we know
  video,    // MP4/QuickTime/3GP (ftyp), Matroska/WebM, FLV, MPEG-TS
  picture,  // JPEG, PNG, GIF, WebP
};

// What the head of a body is, from its signature; `head` may be shorter than kMediaHeadBytes
// (a short body), never longer than needed.
MediaKind first_bytes_kind(std::string_view head);

// A Content-Type that names a document (text/*, HTML, JSON, XML, JavaScript), whatever its
// parameters and letter case. An absent or generic type (application/octet-stream) is not one.
bool document_type(std::string_view content_type);

}  // namespace resolve
