#include "resolve/download_action.h"

#include <gtest/gtest.h>

#include "net/text.h"
#include "resolve/sample_link.h"
#include "tests/resolve/download_fixture.h"

namespace resolve {
namespace {

using testing_support::DownloadTest;

using testing_support::gbk;

// The end messages and the progress prefix in their GBK form, as the window receives them; a
// progress line is kDownloading followed by "index/count".
const net::Text kAllSaved = gbk("视频已经下载成功");
const net::Text kNoneSaved = gbk("视频下载失败");
const net::Text kSomeFailed = gbk("部分视频下载失败");
const net::Text kDownloading = gbk("正在下载 ");

// The site of each link picks the service path its reply comes from, such as "/video/kuaishou" or
// "/video/huoshan".
constexpr const char* kKuaishouLink = "https://v.kuaishou.com/abc";
constexpr const char* kHuoshanLink = "https://share.huoshan.com/hotsoon/s/x/";
constexpr const char* kToutiaoLink = "https://m.toutiao.com/i123/";

class DownloadActionTest : public DownloadTest {
 protected:
  // Uses the fixture's window and seams; tests that need another window or seams call
  // download_action directly.
  void download() { download_action(window, seams); }

  // The one message of the click.
  net::Text message() const {
    // An empty message list gives "(none)" rather than indexing past the end, so the caller's
    // comparison still fails with a readable value.
    EXPECT_EQ(window.messages.size(), 1u);
    if (window.messages.empty()) return "(none)";
    EXPECT_EQ(window.messages[0].buttons, Buttons::ok);
    return window.messages[0].text;
  }
};

// The reply's address keeps its "#mp4" marker in box 1 in every case; only the path asked of the
// media host shows whether it was dropped.
TEST_F(DownloadActionTest, Mp4MarkerLeavesEveryAddressButKuaishous) {
  struct Case {
    const char* what_it_proves;
    const char* link;
    const char* service_path;
    std::string address;
    const char* fetched_path;  // what the media host is asked for
  };
  const Case cases[] = {
      {"Douyin drops the marker", kSampleShareLink.data(), "/video/douyin", video_url("d#mp4.mp4"),
       "/video/d.mp4"},
      {"in any letter case", kSampleShareLink.data(), "/video/douyin", video_url("e#MP4.mp4"),
       "/video/e.mp4"},
      // Kept, the marker starts the address's fragment, which never goes on the wire.
      {"Kuaishou keeps it", kKuaishouLink, "/video/kuaishou", video_url("k#mp4.mp4"), "/video/k"},
  };
  // The folder is not cleared between cases, so the three saves add up to the three entries
  // checked after the loop.
  for (const auto& c : cases) {
    service.clear_requests();
    window.messages.clear();
    service.set_reply(c.service_path,
                      {.videos = {c.address}, .covers = {standin::media_url("/cover/c.png")}});
    window.url = c.link;
    download();
    EXPECT_EQ(window.box1, c.address) << c.what_it_proves << ": the box shows the reply's address";
    const auto paths = media_paths();
    // Two requests per click: the cover first, then the video.
    ASSERT_EQ(paths.size(), 2u) << c.what_it_proves;
    EXPECT_EQ(paths[0], "/cover/c.png") << c.what_it_proves;
    EXPECT_EQ(paths[1], c.fetched_path) << c.what_it_proves;
    EXPECT_EQ(message(), kAllSaved) << c.what_it_proves;
  }
  EXPECT_EQ(folder_entries().size(), 3u);
  EXPECT_TRUE(window.navigations.empty()) << "the download never shows the preview";
  // A Douyin reply with a single address makes no pause, while a list of one element does (see
  // OneElementListLeavesBoxTwo).
  EXPECT_TRUE(window.waits.empty()) << "one video: no pause";
}

// Records the order of saves (the clock is read once per saved file) and pauses.
class StepWindow : public testing_support::FakeWindow {
 public:
  // One vector interleaves "save" pushed by the test's clock with "wait N" pushed here, so the
  // order of saves and pauses can be compared whole.
  std::vector<std::string> steps;
  void wait_ms(int ms) override {
    // Calling the base keeps FakeWindow's own record of waits as well.
    FakeWindow::wait_ms(ms);
    steps.push_back("wait " + std::to_string(ms));
  }
};

// Three videos of different sizes, so stamped(size) can tell which saved file came from which
// address.
TEST_F(DownloadActionTest, HuoshanListFillsBothBoxesAndSavesEachWithAPause) {
  service.set_media("/cover/first.png", "first cover");
  service.set_media("/cover/second.png", "second cover");
  service.set_reply(
      "/video/huoshan",
      {.title = "火山",
       .videos = {video_url("a.mp4"), video_url("b#mp4.mp4"), video_url("c.mp4")},
       .covers = {standin::media_url("/cover/first.png"), standin::media_url("/cover/second.png")}});
  service.set_video_size("/video/a.mp4", 1000);
  service.set_video_size("/video/b.mp4", 130);
  service.set_video_size("/video/c.mp4", 100);
  StepWindow steps;
  steps.url = kHuoshanLink;
  // Every read of the clock records a save; the returned time stays fixed, so all three files
  // share one second.
  seams.clock = [&] {
    steps.steps.push_back("save");
    return kNow;
  };

  download_action(steps, seams);

  EXPECT_EQ(steps.title, gbk("火山"));
  EXPECT_EQ(steps.box1, video_url("a.mp4"));
  // Box 2 holds every address after the first, joined by CRLF, with the marker still shown; the
  // request for it (below) drops the marker.
  EXPECT_EQ(steps.box2, video_url("b#mp4.mp4") + "\r\n" + video_url("c.mp4"));
  EXPECT_EQ(net::to_text(steps.picture), "first cover") << "the download shows Huoshan's first cover";
  // Every save, the last one included, is followed by a pause of 1000 ms.
  EXPECT_EQ(steps.steps,
            (std::vector<std::string>{"save", "wait 1000", "save", "wait 1000", "save", "wait 1000"}));
  // Only the first of the two covers is fetched.
  EXPECT_EQ(media_paths(),
            (std::vector<std::string>{"/cover/first.png", "/video/a.mp4", "/video/b.mp4", "/video/c.mp4"}));
  // Three names in one second, each file the video it came from.
  EXPECT_EQ(read_file(saved_path()), stamped(1000));
  EXPECT_EQ(read_file(saved_path("_2")), stamped(130));
  EXPECT_EQ(read_file(saved_path("_3")), stamped(100));
  EXPECT_EQ(folder_entries().size(), 3u);
  ASSERT_EQ(steps.messages.size(), 1u);
  EXPECT_EQ(steps.messages[0].text, kAllSaved);
}

// A one-element list fills box 1 and leaves box 2 with what it held before.
TEST_F(DownloadActionTest, OneElementListLeavesBoxTwo) {
  struct Case {
    const char* what_it_proves;
    const char* link;
    const char* service_path;
  };
  const Case cases[] = {
      {"Huoshan with one address", kHuoshanLink, "/video/huoshan"},
      {"Toutiao with one download", kToutiaoLink, "/video/toutiao"},
  };
  for (const auto& c : cases) {
    window.waits.clear();
    service.set_reply(c.service_path,
                      {.videos = {video_url(std::string(c.service_path).substr(7) + ".mp4")}});
    window.url = c.link;
    window.box2 = "earlier";
    download();
    EXPECT_EQ(window.box1, video_url(std::string(c.service_path).substr(7) + ".mp4")) << c.what_it_proves;
    EXPECT_EQ(window.box2, "earlier") << c.what_it_proves;
    EXPECT_EQ(window.waits, std::vector<int>{1000}) << c.what_it_proves;
  }
  // One file per case, since the folder is kept across them.
  EXPECT_EQ(folder_entries().size(), 2u);
}

// The same Kuaishou reply carries its videos either as one text or as a JSON array, chosen by
// video_as_list.
TEST_F(DownloadActionTest, KuaishouTextIsOneVideoAndAnArrayIsAList) {
  struct Case {
    const char* what_it_proves;
    bool as_list;
    std::vector<std::string> videos;
    net::Text box1;
    net::Text box2;
    std::vector<std::string> fetched;
    std::vector<int> waits;
  };
  const Case cases[] = {
      {"a text goes to box 1 and is the one video",
       false,
       {video_url("k1.mp4")},
       video_url("k1.mp4"),
       "earlier",
       {"/video/k1.mp4"},
       {}},
      {"an array fills the boxes and each element is saved, marker kept",
       true,
       {video_url("k1.mp4"), video_url("k2#mp4.mp4"), video_url("k3.mp4")},
       video_url("k1.mp4"),
       video_url("k2#mp4.mp4") + "\r\n" + video_url("k3.mp4"),
       {"/video/k1.mp4", "/video/k2", "/video/k3.mp4"},
       {1000, 1000, 1000}},
  };
  for (const auto& c : cases) {
    service.clear_requests();
    window.waits.clear();
    window.messages.clear();
    // The folder is removed so that each case's entry count covers its own files only.
    std::filesystem::remove_all(folder);
    service.set_reply(
        "/video/kuaishou",
        {.videos = c.videos, .covers = {standin::media_url("/cover/k.png")}, .video_as_list = c.as_list});
    window.url = kKuaishouLink;
    window.box2 = "earlier";
    download();
    EXPECT_EQ(window.box1, c.box1) << c.what_it_proves;
    EXPECT_EQ(window.box2, c.box2) << c.what_it_proves;
    auto fetched = media_paths();
    ASSERT_FALSE(fetched.empty()) << c.what_it_proves;
    // The first media request is the cover; what remains are the video requests.
    fetched.erase(fetched.begin());  // the cover
    EXPECT_EQ(fetched, c.fetched) << c.what_it_proves;
    EXPECT_EQ(window.waits, c.waits) << c.what_it_proves;
    EXPECT_EQ(folder_entries().size(), c.fetched.size()) << c.what_it_proves;
    EXPECT_EQ(message(), kAllSaved) << c.what_it_proves;
  }
}

TEST_F(DownloadActionTest, EndMessageSaysWhatHappened) {
  struct Case {
    const char* what_it_proves;
    const char* link;
    std::function<void(standin::StandinServer&)> arrange;
    net::Text message;
    std::size_t files;
  };
  // A plain file whose path is later used as the download folder.
  std::ofstream(run_dir / "in the way") << "x";
  const Case cases[] = {
      {"a video that is there", kSampleShareLink.data(), [](auto&) {}, kAllSaved, 1},
      {"status 404", kSampleShareLink.data(),
       [](auto& s) { s.set_fault("/video/douyin/1.mp4", {.status = 404}); }, kNoneSaved, 0},
      {"cut short", kSampleShareLink.data(),
       [](auto& s) { s.set_fault("/video/douyin/1.mp4", {.cut_after = 2000}); }, kNoneSaved, 0},
      {"a 503, then the video", kSampleShareLink.data(),
       [](auto& s) { s.set_fault("/video/douyin/1.mp4", {.status = 503, .times = 1}); }, kAllSaved, 1},
      {"cut at half, then resumed", kSampleShareLink.data(),
       [](auto& s) { s.set_fault("/video/douyin/1.mp4", {.cut_after = 2048, .times = 1}); }, kAllSaved, 1},
      {"an empty body", kSampleShareLink.data(), [](auto& s) { s.set_media("/video/douyin/1.mp4", ""); },
       kNoneSaved, 0},
      {"an HTML page with status 200", kSampleShareLink.data(),
       [](auto& s) { s.set_media("/video/douyin/1.mp4", "<html><body>denied</body></html>", "text/html"); },
       kNoneSaved, 0},
      {"a reply that is not JSON names no video", kSampleShareLink.data(),
       [](auto& s) { s.set_fault("/video/douyin", {.not_json = true}); }, kNoneSaved, 0},
      {"a list with no element", kToutiaoLink, [](auto& s) { s.set_reply("/video/toutiao", {.videos = {}}); },
       kNoneSaved, 0},
      {"one of three Huoshan videos missing", kHuoshanLink,
       [](auto& s) { s.set_fault("/video/huoshan/2.mp4", {.status = 404}); }, kSomeFailed, 2},
      {"one of three cut short", kHuoshanLink,
       [](auto& s) { s.set_fault("/video/huoshan/3.mp4", {.cut_after = 1}); }, kSomeFailed, 2},
  };
  // Replies, faults and the folder are reset so that no case inherits a fault or a file from the
  // one before.
  for (const auto& c : cases) {
    service.reset_replies();
    service.clear_faults();
    std::filesystem::remove_all(folder);
    window.messages.clear();
    c.arrange(service);
    window.url = c.link;
    download();
    EXPECT_EQ(message(), c.message) << c.what_it_proves;
    EXPECT_EQ(folder_entries().size(), c.files)
        << c.what_it_proves << ": no file of a failed video, not even a part";
  }

  // The folder cannot be made: its place is taken by a file.
  window.messages.clear();
  service.clear_faults();
  // The folder's path names an existing file, so the folder cannot be made; the file must come
  // through unchanged.
  seams.folder = (run_dir / "in the way").string();
  window.url = kHuoshanLink;
  download();
  EXPECT_EQ(message(), kNoneSaved) << "an unwritable folder";
  EXPECT_EQ(read_file(run_dir / "in the way"), "x");
}

// Both clicks read the same fixed clock, so only the "_2" suffix keeps the second file from
// replacing the first.
TEST_F(DownloadActionTest, TwoClicksInOneSecondGiveTwoFiles) {
  int drawn = 0;
  // The first draw gives 11111 and every later one 22222, so each file can be recognised by its
  // stamped digits.
  seams.digits = [&] { return ++drawn == 1 ? 11111 : 22222; };
  window.url = kSampleShareLink;
  download();
  download();
  EXPECT_EQ(folder_entries().size(), 2u);
  // The digits sit 5 bytes long at offset 128, where stamped() puts them.
  EXPECT_EQ(read_file(saved_path()).substr(128, 5), "11111") << "the first file is not replaced";
  EXPECT_EQ(read_file(saved_path("_2")).substr(128, 5), "22222");
}

// A Xiaoying link is itself a video address: it goes to the media host directly, and the window's
// boxes, title and picture are left alone.
TEST_F(DownloadActionTest, XiaoyingVideoAddressIsSavedWithoutTheService) {
  struct Case {
    const char* what_it_proves;
    std::string link;
    const char* fetched_target;
  };
  const std::string base = "http://" + std::string(standin::kMediaHost) + "/video/xiaoying.tv/";
  // The first link holds a second "?" after the first; the cut still falls at the first.
  const Case cases[] = {
      {"up to the first \"?\"", base + "v1.mp4?from=share&x=?y", "/video/xiaoying.tv/v1.mp4"},
      {"the whole link when it has no \"?\"", base + "v2.mp4", "/video/xiaoying.tv/v2.mp4"},
  };
  for (const auto& c : cases) {
    service.clear_requests();
    window.messages.clear();
    window.url = c.link;
    window.box1 = "untouched";
    window.title = "untouched";
    download();
    EXPECT_TRUE(api_requests().empty()) << c.what_it_proves;
    const auto fetched = service.requests_to(standin::kMediaHost);
    ASSERT_EQ(fetched.size(), 1u) << c.what_it_proves;
    // The request target is the whole absolute address, not just a path.
    EXPECT_EQ(fetched[0].target, "http://" + std::string(standin::kMediaHost) + c.fetched_target)
        << c.what_it_proves;
    EXPECT_EQ(window.box1, "untouched") << c.what_it_proves;
    EXPECT_EQ(window.title, "untouched") << c.what_it_proves;
    EXPECT_EQ(window.picture_sets, 0) << c.what_it_proves;
    EXPECT_EQ(message(), kAllSaved) << c.what_it_proves;
  }
  EXPECT_EQ(folder_entries().size(), 2u);
}

// A link of no known site ends the click after the cookie request: nothing else is asked for, made
// or shown.
TEST_F(DownloadActionTest, LinkOfNoSiteWritesAndShowsNothing) {
  window.url = "https://example.org/v/1.mp4";
  window.box1 = "http://m/left.mp4";
  download();
  EXPECT_TRUE(api_requests().empty());
  EXPECT_EQ(front_requests().size(), 1u) << "the cookies are fetched before the link is classified";
  EXPECT_TRUE(media_paths().empty());
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(window.messages.empty());
  EXPECT_TRUE(window.progress.empty());
  EXPECT_TRUE(window.navigations.empty());
  EXPECT_EQ(window.box1, "http://m/left.mp4");
}

// With a 3 MiB second video (3 << 20 = 3145728 bytes) the progress reaches "2/2：3.0 MB / 3.0 MB".
TEST_F(DownloadActionTest, ProgressShowsFileAndBytesThenClears) {
  service.set_reply("/video/huoshan", {.videos = {video_url("p1.mp4"), video_url("p2.mp4")}});
  service.set_video_size("/video/p2.mp4", 3 << 20);
  window.url = kHuoshanLink;
  download();
  const auto& shown = window.progress;
  ASSERT_FALSE(shown.empty());
  // The first line names the file only, with no byte count yet.
  EXPECT_EQ(shown.front(), kDownloading + "1/2");
  EXPECT_NE(std::find(shown.begin(), shown.end(), gbk("正在下载 2/2：3.0 MB / 3.0 MB")), shown.end());
  EXPECT_EQ(shown.back(), "") << "cleared when the click ends";
  // Window events were processed more often than once every two progress updates while the
  // download ran.
  EXPECT_GT(window.events_processed, static_cast<int>(shown.size()) / 2) << "the window keeps painting";
}

// DownloadSeams{} carries no folder, so the click must fail rather than fall back to a folder
// beside the program.
TEST_F(DownloadActionTest, DefaultSeamsSaveNothingAnywhere) {
  // Without a folder of its own a download has nowhere to go: not beside the test program.
  const std::filesystem::path beside_program =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "解析视频下载";
  // Comparing with the state before the click keeps a folder left by another run from failing the
  // test.
  const bool was_there = std::filesystem::exists(beside_program);
  window.url = kSampleShareLink;
  download_action(window, DownloadSeams{});
  EXPECT_EQ(message(), kNoneSaved);
  EXPECT_EQ(std::filesystem::exists(beside_program), was_there);
  EXPECT_TRUE(folder_entries().empty());
}

}  // namespace
}  // namespace resolve
