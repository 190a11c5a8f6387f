#pragma once
// libcurl's URL parser behind one owner, for net/ alone (fetch and the outbound policy read URLs
// the way libcurl will).

#include <curl/curl.h>

#include <memory>
#include <string>

namespace net::detail {

struct UrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// One URL part as libcurl reads it (lower-cased host, the scheme's port when none is written);
// empty when the URL has none.
inline std::string url_part(CURLU* url, CURLUPart part, unsigned int flags) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || !value) return {};
  std::string copy(value);
  curl_free(value);
  return copy;
}

}  // namespace net::detail
