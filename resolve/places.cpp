#include "resolve/places.h"

#include "net/codepage.h"
#include "resolve/texts.h"

namespace resolve {

Places places_in(const std::string& folder) {
  return {.preview_page = folder + "/" + std::string(kPreviewPageName),
          .download_folder = folder + "/" + net::gbk_to_utf8(texts().download_folder_name)};
}

}  // namespace resolve
