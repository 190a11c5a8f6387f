// Meipai: the desktop work page (M1) whose #shareMediaBtn carries the encoded data-video, with
// title, cover and author in their elements; served over http and https.

#include <array>
#include <cctype>

#include "tools/sitesim/site.h"

namespace sitesim {
namespace {

// deleted and risk are refused before any page is built; changed gets a page without data-video.
enum class Shape { video, deleted, changed, risk };

// n decides where junk_front and junk_back go in the encoded data-video. Their lengths must equal
// n's second and fourth decimal digits, or meipai_encode returns an empty string.
struct MeipaiWork {
  std::string_view work_id;
  std::string_view media_id;
  Shape shape;
  std::string_view title;
  std::string_view author;
  int n;  // the data-video prefix number
  std::string_view junk_front;
  std::string_view junk_back;
};

// Only the video work has a valid n. The others never have data-video encoded: deleted and risk
// get no page, and changed is built without it.
constexpr std::array<MeipaiWork, 4> kWorks = {{
    {"meipai-video", "6949941467138782911", Shape::video, "春日樱花下的舞蹈", "舞蹈小美", 4213, "Qz", "kXw"},
    {"meipai-deleted", "6949941467138782912", Shape::deleted, "", "", 0, "", ""},
    {"meipai-changed", "6949941467138782913", Shape::changed, "改版后的美拍页面", "美拍用户", 0, "", ""},
    {"meipai-risk", "6949941467138782914", Shape::risk, "", "", 0, "", ""},
}};

// No work has an empty media_id. A path outside /video/ and /media/ leaves the id empty, finds
// nothing and gets a 404.
const MeipaiWork* find(std::string_view id) {
  for (const auto& work : kWorks) {
    if (work.media_id == id) return &work;
  }
  return nullptr;
}

// Protocol-relative; the expectation and meipai_decode both prepend "https:".
std::string video_path(const MeipaiWork& work) {
  return "//mvvideo11.meitudata.com/5f6e1a2b3c4d_H264_1_" + std::string(work.media_id) + ".mp4";
}
// substr(12) keeps the last seven digits of the nineteen-digit id; avatar_path does the same.
std::string cover_url(const MeipaiWork& work) {
  return "https://mvimg10.meitudata.com/5f6e1a2b3c4d" + std::string(work.media_id.substr(12)) +
         ".jpg!thumb480";
}
std::string avatar_path(const MeipaiWork& work) {
  return "//mvavatar2.meitudata.com/avatar_" + std::string(work.media_id.substr(12)) + ".jpg";
}

// Title and author appear in several elements, and the cover sits under #detailVideo. These are
// the selectors route M1 lists.
std::string page(const MeipaiWork& work, bool with_video) {
  std::string title(work.title);
  std::string out = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title +
                    " - 美拍</title><meta name=\"description\" content=\"" + title +
                    "\"></head><body><div class=\"detail-cover\"><div id=\"detailVideo\"><img src=\"" +
                    cover_url(work) + "\" alt=\"\"></div><h1 class=\"detail-cover-title\">" + title +
                    "</h1></div><div class=\"detail-info\"><img class=\"detail-avatar\" alt=\"" +
                    std::string(work.author) + "\" src=\"" + avatar_path(work) +
                    "\"><div class=\"detail-name\"><a href=\"/user/1234567\">" + std::string(work.author) +
                    "</a></div></div>";
  // data-video is the only difference between a working page and a changed or broken one.
  if (with_video)
    out += "<div id=\"shareMediaBtn\" class=\"share-btn\" data-video=\"" +
           meipai_encode(video_path(work), work.n, work.junk_front, work.junk_back) + "\">分享</div>";
  return out + "</body></html>";
}

std::optional<Reply> handle(const Request& request, State& state) {
  const std::string& path = request.path;
  if (request.host == "www.meipai.com") {
    std::string id;
    // The id is the last path segment, so the app-share form /video/650/<id> yields the same id as
    // /media/<id>.
    if (path.rfind("/video/", 0) == 0 || path.rfind("/media/", 0) == 0) id = path.substr(path.rfind('/') + 1);
    const MeipaiWork* work = find(id);
    // Shape checks come before the UA check, so a mobile UA also gets the 404 or 403 for these
    // works.
    if (!work || work->shape == Shape::deleted) return not_found();
    if (work->shape == Shape::risk) return text(403, "Forbidden");
    // A broken M1 route gets the same page as a changed work, without data-video.
    bool with_video = work->shape != Shape::changed && !state.broken(work->work_id, "M1");
    // The mobile site is an app prompt; sources ask for the desktop page.
    if (request.mobile_ua()) return html("<!DOCTYPE html><html><body><p>打开美拍App观看</p></body></html>");
    return html(page(*work, with_video));
  }
  if (request.host == "mvvideo11.meitudata.com") return media_reply(state, "video", path);
  if (request.host == "mvimg10.meitudata.com" || request.host == "mvavatar2.meitudata.com")
    return media_reply(state, "image", path);
  return std::nullopt;
}

// Every shape gets the same four inputs; only kind, description and expect differ.
std::vector<Work> works() {
  std::vector<Work> out;
  for (const auto& entry : kWorks) {
    std::string id(entry.media_id);
    std::string app_share = "http://www.meipai.com/video/650/" + id +
                            "?client_id=1089857299&utm_media_id=" + id +
                            "&utm_source=meipai_share&utm_term=meipai_android&utm_content=9&utm_share_type=3";
    Work work{.id = std::string(entry.work_id),
              .site = "meipai",
              .inputs = {{"full_address", app_share},
                         {"media_address", "http://www.meipai.com/media/" + id},
                         {"by_id", "https://www.meipai.com/video/" + id},
                         {"share_text", "我在美拍看到一个好视频，快来看看 " + app_share + " （来自美拍）"}}};
    switch (entry.shape) {
      case Shape::video:
        work.kind = "video";
        work.description = "a desktop page with data-video, title, cover and author";
        // The expected video is what meipai_decode yields: "https:" plus the protocol-relative
        // path.
        work.expect = {.route = "M1",
                       .title = std::string(entry.title),
                       .cover = cover_url(entry),
                       .videos = {"https:" + video_path(entry)},
                       .author = std::string(entry.author),
                       .note = "the share text is invented: no sample is known"};
        break;
      case Shape::deleted:
        work.kind = "deleted";
        work.description = "the page answers 404 (the deletion signal is unknown)";
        work.expect = {.error = "WORK_UNAVAILABLE", .route = "M1"};
        break;
      case Shape::changed:
        work.kind = "changed";
        work.description = "the page has no data-video (as a 2026-06 report suggests)";
        work.expect = {.error = "UPSTREAM_CHANGED", .route = "M1"};
        break;
      case Shape::risk:
        work.kind = "risk_control";
        work.description = "the page answers 403";
        work.expect = {.error = "RISK_CONTROL",
                       .route = "M1",
                       .note = "403 read as risk control (no site signal known)"};
        break;
    }
    out.push_back(std::move(work));
  }
  return out;
}

// Uses the standard alphabet and stops at the first "=". Any other character outside the alphabet
// gives an empty string. Leftover bits short of a byte are dropped. Example: four characters give
// 24 bits, or three bytes; two characters give 12 bits, one byte with four bits dropped.
std::string base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = value(c);
    if (v < 0) return {};
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    // A byte is emitted as soon as eight bits are buffered. Older bits left in buffer are cut off
    // by the shift and the & 0xFF.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace

// Returns an empty string unless n is in 4096..9999, the range where n has four decimal digits and
// four hex digits. junk_back goes in d2 characters from the end, then junk_front at offset d0, and
// the hex of n is written reversed in front. Example: 4213 has digits 4,2,1,3, so junk_back (3
// characters) goes before the last character and junk_front (2 characters) at offset 4. 4213 is
// 1075 in hex, written 5701.
std::string meipai_encode(std::string_view protocol_relative_url, int n, std::string_view junk_front,
                          std::string_view junk_back) {
  if (n < 4096 || n > 9999) return {};
  std::string digits = std::to_string(n);
  std::size_t d0 = digits[0] - '0', d1 = digits[1] - '0', d2 = digits[2] - '0', d3 = digits[3] - '0';
  if (junk_front.size() != d1 || junk_back.size() != d3) return {};
  std::string encoded = base64(protocol_relative_url);
  if (d2 > encoded.size()) return {};
  // The back junk is inserted first and counted from the end, so the front insertion can't move
  // its place.
  encoded.insert(encoded.size() - d2, junk_back);
  if (d0 > encoded.size()) return {};
  encoded.insert(d0, junk_front);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string prefix;
  // Emits the four nibbles from the highest down; the return reverses them.
  for (int shift = 12; shift >= 0; shift -= 4)
    prefix.push_back(kHex[(n >> shift) & 15]);
  return std::string(prefix.rbegin(), prefix.rend()) + encoded;
}

// Undoes meipai_encode: it reverses the four-character prefix back into hex, reads n, then removes
// the front junk and after it the back junk. Returns an empty string on a short value, a prefix
// with a non-hex or uppercase character, an n without four decimal digits, offsets beyond the
// body, or a body that decodes to nothing.
std::string meipai_decode(std::string_view value) {
  if (value.size() < 4) return {};
  std::string hex(value.substr(0, 4));
  std::string reversed(hex.rbegin(), hex.rend());
  int n = 0;
  for (char c : reversed) {
    int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                                                            : -1;
    if (digit < 0) return {};
    n = n * 16 + digit;
  }
  std::string digits = std::to_string(n);
  if (digits.size() != 4) return {};
  std::size_t d0 = digits[0] - '0', d1 = digits[1] - '0', d2 = digits[2] - '0', d3 = digits[3] - '0';
  std::string body(value.substr(4));
  if (d0 + d1 > body.size()) return {};
  body.erase(d0, d1);
  if (d2 + d3 > body.size()) return {};
  // With the front junk gone, the back junk is the d3 characters that end d2 before the end. For
  // 4213 that is the three characters starting four before the end.
  body.erase(body.size() - d2 - d3, d3);
  std::string decoded = base64_decode(body);
  return decoded.empty() ? std::string() : "https:" + decoded;
}

// Route M1 lists the selectors page() writes; handle answers the page host plus the video and
// image CDNs.
Site make_meipai() {
  return {
      .name = "meipai",
      .display_name = "美拍",
      .hosts = {"www.meipai.com", "mvvideo11.meitudata.com", "mvimg10.meitudata.com",
                "mvavatar2.meitudata.com"},
      .routes = {{.id = "M1",
                  .request =
                      "GET the work page (http or https) with a desktop UA; #shareMediaBtn[data-video], "
                      ".detail-cover-title, #detailVideo img, .detail-avatar",
                  .when_broken = "the page without data-video (a mobile UA gets an app prompt page)"}},
      .works = works(),
      .handle = handle,
  };
}

}  // namespace sitesim
