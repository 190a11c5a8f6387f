// The simulator's life and options: its CA file comes and goes with it, and a media folder's
// clip and picture stand in for every generated video and picture.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/fetch.h"
#include "tools/sitesim/simulator.h"

namespace sitesim {
namespace {

// Makes a fresh, uniquely named folder under the system temporary directory and removes it, with
// everything in it, when the object dies. The tests hand it to the simulator as the place for a CA
// file or for media files.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp rewrites the trailing six X characters in place, so it needs a writable,
    // NUL-terminated char array rather than the string's own storage.
    std::string pattern = (std::filesystem::temp_directory_path() / "sitesim-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // Throwing here keeps any test from running with an empty path.
    if (!mkdtemp(buffer.data())) throw std::runtime_error("no temporary folder");
    path_ = buffer.data();
  }
  ~TempFolder() {
    // The error_code overload of remove_all reports failure through `ignored` instead of throwing,
    // which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& name, const std::string& bytes) const {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // whole before the simulator is started. Binary mode keeps the bytes exactly as given.
    std::ofstream(path_ / name, std::ios::binary) << bytes;
  }

 private:
  std::filesystem::path path_;
};

// Every request goes through the simulator's named proxy, follows redirects and checks
// certificates against the CA file the simulator reports at the moment of the call. The 5 s
// timeouts keep a stuck simulator from hanging the test.
net::Response get(const Simulator& sim, const std::string& url, std::vector<net::Header> headers = {}) {
  return net::fetch({.url = url,
                     .headers = std::move(headers),
                     .follow_redirects = true,
                     .connect_timeout_ms = 5000,
                     .idle_timeout_ms = 5000,
                     .proxy_mode = net::ProxyMode::named,
                     .proxy = sim.proxy_url(),
                     .ca_file = sim.ca_file()});
}

TEST(SitesimLifecycle, CaFileLivesAsLongAsTheSimulator) {
  Simulator sim;
  EXPECT_FALSE(sim.running());
  sim.start();
  // A second start on a running simulator must throw logic_error instead of quietly starting
  // again.
  EXPECT_THROW(sim.start(), std::logic_error);
  const std::string first = sim.ca_file();
  EXPECT_TRUE(std::filesystem::exists(first));
  sim.stop();
  // The CA file the simulator made for itself is deleted by stop.
  EXPECT_FALSE(std::filesystem::exists(first));
  sim.stop();  // harmless

  sim.start();  // again, with a fresh CA that clients trust in its turn
  // get reads ca_file() afresh on each call, so this fetch trusts the CA made by the second start.
  auto reply = get(sim, "https://v.douyin.com/iAtsqge2Y1U/");
  ASSERT_TRUE(reply) << reply.error_detail;
  EXPECT_EQ(reply.status, 200);  // followed to the share page
}

TEST(SitesimLifecycle, CaFileGoesWhereAsked) {
  TempFolder folder;
  // When the caller names a CA path, the simulator writes its PEM there. The checks below show
  // that no .partial file is left once start returns.
  Simulator sim({.ca_file = folder.path() / "ca.pem"});
  sim.start();
  EXPECT_EQ(sim.ca_file(), (folder.path() / "ca.pem").string());
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "ca.pem.partial"));
  sim.stop();
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "ca.pem"));  // the caller's file stays
}

TEST(SitesimLifecycle, MediaFolderStandsInForEveryVideoAndPicture) {
  TempFolder folder;
  // The explicit length of 12 is needed because the literal begins with NUL bytes, where the const
  // char* constructor would stop.
  const std::string clip = std::string(
                               "\0\0\0\x18"
                               "ftypisom",
                               12) +
                           "a real clip would follow";
  const std::string picture = "\xFF\xD8\xFF\xE0 a real picture would follow";
  folder.write("video.mp4", clip);
  folder.write("cover.jpg", picture);
  // With media_dir set, the simulator serves these two files in place of the content it would
  // generate.
  Simulator sim({.media_dir = folder.path()});
  sim.start();
  // The Douyin CDN refuses video requests without this Referer, so only the video case carries it;
  // the cover fetch goes without headers.
  const net::Header douyin_referer{"Referer", "https://www.douyin.com/"};
  struct Case {
    std::string work;
    bool video;
    std::vector<net::Header> headers;
  } cases[] = {
      {"douyin-video", true, {douyin_referer}},
      {"douyin-video", false, {}},
      {"kuaishou-video", true, {}},
      {"kuaishou-video", false, {}},
  };
  for (const auto& c : cases) {
    const Work* work = sim.find_work(c.work);
    ASSERT_NE(work, nullptr);
    // Each case fetches either the work's first expected video address or its cover address, and
    // the body must equal the folder's file byte for byte.
    const std::string url = c.video ? work->expect.videos.at(0) : work->expect.cover;
    SCOPED_TRACE(url);
    auto reply = get(sim, url, c.headers);
    ASSERT_TRUE(reply) << reply.error_detail;
    EXPECT_EQ(reply.body, c.video ? clip : picture);
  }
}

}  // namespace
}  // namespace sitesim
