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

// Every ErrorKind once, in declaration order.
std::span<const ErrorRow> error_table();
const ErrorRow& error_row(ErrorKind kind);

}  // namespace service
