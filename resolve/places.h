#pragma once
// Where the program writes. A portable copy writes beside itself; an installed one (under /usr,
// or in a folder it may not write to) writes into the user's folders instead. The program finds the
// places once, after the window exists, and hands them to the actions. Nothing here is global,
// so tests put their own.

#include <string>

namespace resolve {

struct Places {
  std::string preview_page{};     // UTF-8 path the preview page is written to
  std::string download_folder{};  // UTF-8 path; made (one level) on the first save
};

// The places inside `folder` (the run directory, a UTF-8 path): kPreviewPageName and the
// download folder's name from the catalogue.
Places places_in(const std::string& folder);

// The user's folders an installed program writes into, as the desktop names them.
struct UserFolders {
  std::string downloads{};  // `xdg-user-dir DOWNLOAD`, else ~/Downloads
  std::string cache{};      // $XDG_CACHE_HOME/vidparse, else ~/.cache/vidparse
};

// Read from the environment and xdg-user-dir; empty members when not even a home is known.
UserFolders user_folders();

// Whether a program in `folder` may write beside itself: not an installed one (under /usr,
// where root could write but must not) and the folder takes files.
bool writes_beside_itself(const std::string& folder);

// The download folder goes into user.downloads and the preview page into user.cache when
// `portable` is false; beside the program otherwise.
Places choose_places(const std::string& run_directory, bool portable, const UserFolders& user);

// What the program uses: choose_places for the running program, with the user's folders made when
// they are used and missing.
Places places_for(const std::string& run_directory);

}  // namespace resolve
