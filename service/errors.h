#pragma once
// The one table of reply codes and their Chinese messages. The program's replies and the JSON
// API both take code, message and HTTP status from here, so a client sees the same words for
// the same failure whichever door it came in by.

#include <span>
#include <string_view>

#include "service/extractor.h"

namespace service {

struct ErrorRow {
  ErrorKind kind;
  int code;                  // the reply's "code"
  int http_status;           // the HTTP status the reply goes out with
  std::string_view name;     // stable English name, for logs and the API's "error"
  std::string_view message;  // the reply's "msg"
};

// Success: a video (or several) and the title.
inline constexpr int kOkCode = 200;
inline constexpr std::string_view kOkMessage = "解析成功";
// Success, but the work is a picture post: no video, the pictures are in "images".
inline constexpr int kImagePostCode = 201;
inline constexpr std::string_view kImagePostMessage = "解析成功：这是图集作品，没有视频，图片见 images";

// What a site's or a media host's answer outside 2xx means, for the extractors and the relay alike:
// 404/410 the work is gone; 401/403/429 a login wall, a refusal or a rate limit; 5xx the site is
// down; anything else (a 3xx left over, a 400) a site that answers other than it did.
constexpr ErrorKind kind_of_status(int status) {
  if (status == 404 || status == 410) return ErrorKind::work_unavailable;
  if (status == 401 || status == 403 || status == 429) return ErrorKind::risk_control;
  if (status >= 500) return ErrorKind::upstream_unreachable;
  return ErrorKind::upstream_changed;
}

// Every ErrorKind once, in declaration order.
std::span<const ErrorRow> error_table();
const ErrorRow& error_row(ErrorKind kind);

}  // namespace service
