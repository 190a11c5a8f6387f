/*
 * Tests where the preview page and download folder go. places_in puts both in one folder.
 * choose_places keeps them beside the program for a portable copy and uses the user's cache and
 * download folders otherwise. user_folders reads the XDG variables and user-dirs.dirs under a
 * scratch HOME, and places_for combines the writability probe with those choices. The
 * UserFoldersTest fixture creates a random home under the temp directory and points HOME and
 * XDG_CONFIG_HOME at it for each test.
 */
#include "resolve/places.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tests/support/scoped_env.h"

namespace resolve {
namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;

TEST(Places, PreviewPageAndDownloadFolderLieInTheFolderGiven) {
  // Both paths are the folder given plus a fixed name: ZERU_Flash.html for the preview, and a
  // fixed folder name for downloads.
  const Places places = places_in("/opt/vidparse");
  EXPECT_EQ(places.preview_page, "/opt/vidparse/ZERU_Flash.html");
  EXPECT_EQ(places.download_folder, "/opt/vidparse/解析视频下载");
}

TEST(Places, InstalledCopyWritesIntoTheUserFolders) {
  const UserFolders user{.downloads = "/home/u/下载", .cache = "/home/u/.cache/vidparse"};
  // With the flag true, the program's folder holds both. With it false, the preview goes into the
  // cache folder and the download folder sits inside the user's downloads.
  const Places portable = choose_places("/opt/vidparse", true, user);
  EXPECT_EQ(portable.preview_page, "/opt/vidparse/ZERU_Flash.html");
  EXPECT_EQ(portable.download_folder, "/opt/vidparse/解析视频下载");
  const Places installed = choose_places("/usr/bin", false, user);
  EXPECT_EQ(installed.preview_page, "/home/u/.cache/vidparse/ZERU_Flash.html");
  EXPECT_EQ(installed.download_folder, "/home/u/下载/解析视频下载");
}

class UserFoldersTest : public ::testing::Test {
 protected:
  // .config exists from the start so a test can write user-dirs.dirs into it.
  UserFoldersTest() { fs::create_directories(home / ".config"); }
  // Errors are swallowed so a failed cleanup cannot throw out of the destructor.
  ~UserFoldersTest() override {
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }

  // Declared before the variables that point into it.
  fs::path home = fs::temp_directory_path() / ("vidparse-home-" + std::to_string(std::random_device{}()));
  ScopedEnv home_env{"HOME", home.string()};
  ScopedEnv config_env{"XDG_CONFIG_HOME", (home / ".config").string()};
  // Given no value, this leaves the cache to default under HOME, as the first check of the next
  // test shows.
  ScopedEnv cache_env{"XDG_CACHE_HOME"};
};

// Order: with no user-dirs.dirs, downloads is HOME/Downloads. Once the file names "$HOME/…", that
// entry is expanded against HOME. An absolute XDG_CACHE_HOME gets "/vidparse" appended, while a
// relative one falls back to HOME/.cache.
TEST_F(UserFoldersTest, TheDesktopsNamesComeFirstThenTheHomesDefaults) {
  UserFolders folders = user_folders();
  EXPECT_EQ(folders.downloads, (home / "Downloads").string()) << "no download folder configured";
  EXPECT_EQ(folders.cache, (home / ".cache/vidparse").string());

  std::ofstream(home / ".config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n";
  // The configured download folder is created before the next lookup.
  fs::create_directories(home / "下载");
  {
    ScopedEnv cache("XDG_CACHE_HOME", (home / "c").string());
    folders = user_folders();
    EXPECT_EQ(folders.downloads, (home / "下载").string()) << "xdg-user-dir's answer";
    EXPECT_EQ(folders.cache, (home / "c/vidparse").string());
  }
  {
    ScopedEnv relative("XDG_CACHE_HOME", "c");
    EXPECT_EQ(user_folders().cache, (home / ".cache/vidparse").string()) << "a relative value is ignored";
  }
}

// /usr/bin is not writable here, so the user folders are used. The cache folder and Downloads are
// created now, but the download subfolder is left for the first save.
TEST_F(UserFoldersTest, ProgramUnderUsrWritesIntoTheUserFoldersAndMakesThem) {
  const Places places = places_for("/usr/bin");
  EXPECT_EQ(places.preview_page, (home / ".cache/vidparse/ZERU_Flash.html").string());
  EXPECT_EQ(places.download_folder, (home / "Downloads/解析视频下载").string());
  EXPECT_TRUE(fs::is_directory(home / ".cache/vidparse")) << "the preview page can be written at once";
  EXPECT_TRUE(fs::is_directory(home / "Downloads"));
  EXPECT_FALSE(fs::exists(home / "Downloads/解析视频下载")) << "made on the first save only";
}

TEST_F(UserFoldersTest, WritableFolderKeepsEverythingBesideTheProgram) {
  struct Case {
    std::string folder;
    bool beside;
  };
  // Only the writable scratch home counts as beside itself. The /usr paths, a missing folder and
  // the empty path all give false.
  const Case cases[] = {
      {home.string(), true},
      {"/usr/bin", false},
      {"/usr", false},
      {"/usr/local/bin", false},
      {(home / "missing").string(), false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(writes_beside_itself(c.folder), c.beside) << c.folder;
  EXPECT_EQ(places_for(home.string()).download_folder, (home / "解析视频下载").string());
  EXPECT_FALSE(fs::exists(home / ".cache")) << "a portable copy leaves the user's folders alone";
  // Only .config should remain in home, which shows the writability probe removed its file.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home))
    ++entries;
  EXPECT_EQ(entries, 1) << "the probe file is gone";
}

}  // namespace
}  // namespace resolve
