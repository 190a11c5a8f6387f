#include "resolve/places.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string_view>
#include <system_error>

#include "net/codepage.h"
#include "resolve/texts.h"

namespace resolve {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

struct PipeCloser {
  void operator()(FILE* pipe) const { ::pclose(pipe); }
};

// The first line `xdg-user-dir DOWNLOAD` prints; empty when the tool is missing or says nothing.
std::string xdg_download_dir() {
  const std::unique_ptr<FILE, PipeCloser> pipe(::popen("xdg-user-dir DOWNLOAD 2>/dev/null", "re"));
  if (!pipe) return {};
  std::string line;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, pipe.get())) {
    line += chunk;
    if (!line.empty() && line.back() == '\n') break;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  return line;
}

// Creating a file is the only sure test: access() answers for root as if every folder took one.
bool folder_takes_files(const std::string& folder) {
  std::random_device entropy;
  const std::string probe = folder + "/.vidparse-probe-" + std::to_string(entropy());
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

bool lies_under(std::string_view path, std::string_view folder) {
  return path == folder || (path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
                            path[folder.size()] == '/');
}

}  // namespace

Places places_in(const std::string& folder) {
  return {.preview_page = folder + "/" + std::string(kPreviewPageName),
          .download_folder = folder + "/" + net::gbk_to_utf8(texts().download_folder_name)};
}

UserFolders user_folders() {
  const std::string home = without_trailing_slashes(env("HOME"));
  std::string downloads = without_trailing_slashes(xdg_download_dir());
  // xdg-user-dir answers with the home itself when no download folder is configured.
  if (downloads.empty() || downloads == home) downloads = home.empty() ? "" : home + "/Downloads";
  std::string cache_root = without_trailing_slashes(env("XDG_CACHE_HOME"));
  // A relative value is invalid by the base directory rules and is ignored.
  if (cache_root.empty() || cache_root.front() != '/') cache_root = home.empty() ? "" : home + "/.cache";
  return {.downloads = downloads, .cache = cache_root.empty() ? "" : cache_root + "/vidparse"};
}

bool writes_beside_itself(const std::string& folder) {
  if (folder.empty() || lies_under(folder, "/usr")) return false;
  return folder_takes_files(folder);
}

Places choose_places(const std::string& run_directory, bool portable, const UserFolders& user) {
  if (portable) return places_in(run_directory);
  return {.preview_page = user.cache + "/" + std::string(kPreviewPageName),
          .download_folder = user.downloads + "/" + net::gbk_to_utf8(texts().download_folder_name)};
}

Places places_for(const std::string& run_directory) {
  if (writes_beside_itself(run_directory)) return places_in(run_directory);
  const UserFolders user = user_folders();
  // With no home at all there is nowhere better than beside the program.
  if (user.downloads.empty() || user.cache.empty()) return places_in(run_directory);
  std::error_code error;
  std::filesystem::create_directories(user.cache, error);
  // The download folder itself is made on the first save, one level below this one.
  std::filesystem::create_directories(user.downloads, error);
  return choose_places(run_directory, false, user);
}

}  // namespace resolve
