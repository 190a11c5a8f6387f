#pragma once
// Where the program writes. Both places lie beside the program; main finds them once, after the
// window exists, and hands them to the actions. Nothing here is global, so tests put their own.

#include <string>

namespace resolve {

struct Places {
  std::string preview_page{};     // UTF-8 path the preview page is written to
  std::string download_folder{};  // UTF-8 path; made (one level) on the first save
};

// The places inside `folder` (the run directory, a UTF-8 path): kPreviewPageName and the
// download folder's name from the catalogue.
Places places_in(const std::string& folder);

}  // namespace resolve
