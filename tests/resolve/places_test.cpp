#include "resolve/places.h"

#include <gtest/gtest.h>

namespace resolve {
namespace {

TEST(Places, PreviewPageAndDownloadFolderLieInTheFolderGiven) {
  const Places places = places_in("/opt/vidparse");
  EXPECT_EQ(places.preview_page, "/opt/vidparse/ZERU_Flash.html");
  EXPECT_EQ(places.download_folder, "/opt/vidparse/解析视频下载");
}

}  // namespace
}  // namespace resolve
