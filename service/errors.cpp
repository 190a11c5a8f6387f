/*
 * Holds the fixed table of the seven ErrorKind rows, each with code, HTTP status, English name and
 * Chinese message. error_table returns the whole table and error_row finds one row by linear scan.
 */
#include "service/errors.h"

#include <array>

namespace service {
namespace {

constexpr std::array<ErrorRow, 7> kErrors = {{
    {ErrorKind::bad_request, 400, 400, "bad_request", "请求无效：表单不完整、签名不对或会话已过期，请重试"},
    {ErrorKind::unsupported_link, 422, 422, "unsupported_link", "没有找到可解析的链接，或链接不属于所选网站"},
    {ErrorKind::work_unavailable, 410, 410, "work_unavailable", "作品不存在、已删除或不公开"},
    {ErrorKind::risk_control, 429, 429, "risk_control", "网站要求验证或限制了访问频率，请稍后再试"},
    {ErrorKind::upstream_changed, 502, 502, "upstream_changed", "网站返回的内容变了，暂时无法解析"},
    {ErrorKind::upstream_unreachable, 504, 504, "upstream_unreachable",
     "连不上视频网站或等待超时，请稍后再试"},
    {ErrorKind::internal, 500, 500, "internal", "解析服务内部错误"},
}};

}  // namespace

std::span<const ErrorRow> error_table() {
  return kErrors;
}

const ErrorRow& error_row(ErrorKind kind) {
  for (const ErrorRow& row : kErrors) {
    if (row.kind == kind) return row;
  }
  // A kind matching no row, only possible for a value outside the enum, gets the last row,
  // internal.
  return kErrors.back();
}

}  // namespace service
