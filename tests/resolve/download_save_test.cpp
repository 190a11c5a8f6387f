// save_video on its own: the stamped bytes, the names, the folder, and that a failed video
// leaves nothing behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <set>

#include "resolve/save_video.h"
#include "tests/resolve/download_fixture.h"
#include "tests/support/local_server.h"

namespace resolve {
namespace {

using testing_support::DownloadTest;

class SaveVideoTest : public DownloadTest {};

// Each case saves one video and checks where the five digits land. They start at offset min(size,
// 128). A file shorter than 133 bytes grows to fit them, and a shorter one gains exactly five
// bytes. For example, 130 bytes gives digits at offsets 128 to 132 and a 133-byte file. 100 bytes
// gives digits at offsets 100 to 104 and a 105-byte file.
TEST_F(SaveVideoTest, DigitsGoOverBytes129To133OrAfterAShorterVideo) {
  struct Case {
    const char* what_it_proves;
    std::size_t size;
    std::size_t saved_size;
  };
  const Case cases[] = {
      {"a long video keeps its length", 1000, 1000},
      {"exactly 133 bytes: the last five are the digits", 133, 133},
      {"129 to 132 bytes grow to 133", 130, 133},
      {"129 bytes: only the last one is overwritten", 129, 133},
      {"128 bytes: the digits are appended", 128, 133},
      {"a short video gets the digits at its end", 100, 105},
      {"an eight-byte video: only a file-type box's size and name", 8, 13},
  };
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.size) + ".mp4";
    service.set_video_size("/video/" + name, c.size);
    const std::string path = save_video(video_url(name), seams).path;
    ASSERT_FALSE(path.empty()) << c.what_it_proves;
    const std::string saved = testing_support::read_file(path);
    ASSERT_EQ(saved.size(), c.saved_size) << c.what_it_proves;
    // For the 8-byte case `at` is 8, so the whole video is kept and the digits follow it.
    const std::size_t at = std::min<std::size_t>(c.size, 128);
    EXPECT_EQ(saved.substr(0, at), standin::pattern_bytes(at)) << c.what_it_proves;
    EXPECT_EQ(saved.substr(at, 5), "48213") << c.what_it_proves;
    if (c.size > 133) {
      // pattern_bytes with a start offset of 133 proves every byte after the digits is the served
      // video, untouched.
      EXPECT_EQ(saved.substr(133), standin::pattern_bytes(c.size - 133, 133)) << c.what_it_proves;
    }
    // Removing each file keeps the folder at one saved file per case, so no case's save takes a
    // suffixed name.
    std::filesystem::remove(path);
  }
}

// The name is the clock's seconds, a dot, the publisher's domain and ".mp4". The body is stamped
// exactly as stamped(300) builds it.
TEST_F(SaveVideoTest, SavedUnderTheSecondsAndThePublisherDomain) {
  service.set_video_size("/video/a.mp4", 300);
  const SaveOutcome outcome = save_video(video_url("a.mp4"), seams);
  const std::string& path = outcome.path;
  EXPECT_TRUE(outcome.saved());
  EXPECT_EQ(outcome.status, 200);
  // 2024-05-06 07:08:09 is 1714950489 seconds after 1970-01-01 08:00:00.
  EXPECT_EQ(path, (folder / "1714950489.publisher.example.mp4").string());
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"1714950489.publisher.example.mp4"});
  EXPECT_EQ(read_file(path), stamped(300));
}

// The first save creates the missing folder. The second must add its video beside the user's file
// without touching it: three entries in all.
TEST_F(SaveVideoTest, FolderIsCreatedWhenMissingAndLeftAloneWhenThere) {
  ASSERT_FALSE(std::filesystem::exists(folder));
  EXPECT_FALSE(save_video(video_url("a.mp4"), seams).path.empty());
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  std::ofstream(folder / "mine.txt") << "the user's";
  EXPECT_FALSE(save_video(video_url("b.mp4"), seams).path.empty());
  EXPECT_EQ(read_file(folder / "mine.txt"), "the user's");
  EXPECT_EQ(folder_entries().size(), 3u);
}

// The same address saved three times gets "_2" and "_3" suffixes rather than replacing the first
// file.
TEST_F(SaveVideoTest, ATakenNameIsNeverReplaced) {
  int drawn = 0;
  const int digits[] = {11111, 22222, 33333};
  // `drawn` is captured by reference. The per-file check below holds only if each save draws
  // exactly one number, in order.
  seams.digits = [&] { return digits[drawn++ % 3]; };
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i)
    paths.push_back(save_video(video_url("a.mp4"), seams).path);

  EXPECT_EQ(paths, (std::vector<std::string>{saved_path().string(), saved_path("_2").string(),
                                             saved_path("_3").string()}));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(read_file(paths[i]).substr(128, 5), std::to_string(digits[i]));
}

// Each failure keeps its own kind, network error and status, and the folder stays empty. The
// cut-short and address cases expect status 0 because no complete response was had.
TEST_F(SaveVideoTest, AFailedVideoLeavesNoFileAtAll) {
  struct Case {
    const char* what_it_proves;
    std::string address;
    std::function<void(standin::StandinServer&)> arrange;
    SaveFailure failure;
    net::FetchError network = net::FetchError::none;
    int status = 0;
  };
  const Case cases[] = {
      {"status 404", video_url("gone.mp4"), [](auto& s) { s.set_fault("/video/gone.mp4", {.status = 404}); },
       SaveFailure::status, net::FetchError::none, 404},
      {"status 500", video_url("broken.mp4"),
       [](auto& s) { s.set_fault("/video/broken.mp4", {.status = 500}); }, SaveFailure::status,
       net::FetchError::none, 500},
      {"cut short after 700 of 4096 bytes", video_url("cut.mp4"),
       [](auto& s) { s.set_fault("/video/cut.mp4", {.cut_after = 700}); }, SaveFailure::network,
       net::FetchError::cut_short},
      {"an empty body with status 200", video_url("empty.mp4"),
       [](auto& s) { s.set_media("/video/empty.mp4", ""); }, SaveFailure::incomplete, net::FetchError::none,
       200},
      {"an empty address", "", [](auto&) {}, SaveFailure::network, net::FetchError::bad_request},
      {"an address of spaces", "   ", [](auto&) {}, SaveFailure::network, net::FetchError::bad_request},
  };
  for (const auto& c : cases) {
    c.arrange(service);
    const SaveOutcome outcome = save_video(c.address, seams);
    EXPECT_EQ(outcome.path, "") << c.what_it_proves;
    EXPECT_FALSE(outcome.saved()) << c.what_it_proves;
    EXPECT_EQ(outcome.failure, c.failure) << c.what_it_proves;
    EXPECT_EQ(outcome.network, c.network) << c.what_it_proves;
    EXPECT_EQ(outcome.status, c.status) << c.what_it_proves;
    EXPECT_EQ(folder_entries(), std::vector<std::string>{}) << c.what_it_proves;
  }
}

// A file in the folder's place, a missing parent, and a directory that refuses new files must all
// fail as `folder`.
TEST_F(SaveVideoTest, AFolderThatCannotBeMadeOrWrittenFails) {
  struct Case {
    const char* what_it_proves;
    std::filesystem::path folder;
  };
  std::ofstream(run_dir / "a file") << "x";
  const Case cases[] = {
      {"the folder's place is taken by a file", run_dir / "a file"},
      {"the folder's parent is missing", run_dir / "missing" / "deeper"},
      {"a folder that takes no new files", "/proc/self"},
  };
  for (const auto& c : cases) {
    seams.folder = c.folder.string();
    const SaveOutcome outcome = save_video(video_url("a.mp4"), seams);
    EXPECT_EQ(outcome.path, "") << c.what_it_proves;
    EXPECT_EQ(outcome.failure, SaveFailure::folder) << c.what_it_proves;
  }
  EXPECT_EQ(read_file(run_dir / "a file"), "x");
  // The folder is not created with parents, so the missing parent directory must not appear.
  EXPECT_FALSE(std::filesystem::exists(run_dir / "missing"));
  // The folder check happens before the fetch: no media request is made for any of these cases.
  EXPECT_TRUE(media_paths().empty()) << "nothing is fetched that could not be kept";
}

// Writes past the first byte fail, as on a full disk; the process survives them.
class FileSizeLimit {
 public:
  FileSizeLimit() {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // SIGXFSZ is ignored before the limit drops, so an over-limit write fails with an error
    // instead of killing the test process.
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit one = saved_;
    one.rlim_cur = 1;
    setrlimit(RLIMIT_FSIZE, &one);
  }
  // Restores the limit first and then the old handler, the reverse of the setup order.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_{};
};

TEST_F(SaveVideoTest, AWriteThatFailsMidwayLeavesNoFile) {
  service.set_video_size("/video/big.mp4", 1 << 20);
  SaveOutcome outcome;
  {
    FileSizeLimit limit;
    outcome = save_video(video_url("big.mp4"), seams);
  }
  EXPECT_EQ(outcome.path, "");
  // A write failing part way must be reported as `disk` and must leave no partial file.
  EXPECT_EQ(outcome.failure, SaveFailure::disk);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{});
}

// Each progress call passes bytes received so far and the announced total. The last call must be
// (3145728, 3145728).
TEST_F(SaveVideoTest, ProgressReportsTheBytesAndTheAnnouncedTotal) {
  service.set_video_size("/video/big.mp4", 3 << 20);
  std::vector<std::pair<std::int64_t, std::int64_t>> seen;
  const std::string path =
      save_video(video_url("big.mp4"), seams, [&](std::int64_t received, std::int64_t total) {
        seen.emplace_back(received, total);
      }).path;
  ASSERT_FALSE(path.empty());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), std::make_pair(std::int64_t{3 << 20}, std::int64_t{3 << 20}));
  // The total never changes, so sorted pairs mean the received count never goes down.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

// Two generators from separate seedings must give five-digit numbers, differ from each other, and
// not repeat one value twenty times.
TEST(SeededDigits, FiveDigitNumbersThatDifferBetweenSources) {
  auto first = seeded_digits();
  auto second = seeded_digits();
  std::vector<int> a, b;
  for (int i = 0; i < 20; ++i) {
    a.push_back(first());
    b.push_back(second());
  }
  for (int n : a) {
    EXPECT_GE(n, 10000);
    EXPECT_LE(n, 99999);
  }
  EXPECT_NE(a, b) << "two seedings gave the same twenty numbers";
  EXPECT_GT(std::set<int>(a.begin(), a.end()).size(), 1u);
}

// Without the stand-in's proxy: a server that redirects, and one whose body is on the far side
// of the redirect. Only the final response's body may end up in the file.
TEST(SaveVideoRedirect, OnlyTheFinalBodyIsSaved) {
  // Naming the folder by process id keeps runs that overlap from sharing it.
  const auto folder =
      std::filesystem::temp_directory_path() / ("vidparse-redirect-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  testing_support::LocalServer server;
  const std::string video = standin::pattern_bytes(500);
  server.server().Get("/old", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/new");
    // The 302 has its own body. Saving that instead of the final body would show up in the
    // comparison below.
    res.set_content("<html>moved to /new, and this page is long enough to be noticed</html>", "text/html");
  });
  server.server().Get(
      "/new", [&](const httplib::Request&, httplib::Response& res) { res.set_content(video, "video/mp4"); });
  server.start();

  DownloadSeams seams{
      .clock = [] { return LocalTime{}; }, .digits = [] { return 12345; }, .folder = folder.string()};
  const std::string path = save_video(server.url("/old"), seams).path;
  const std::string saved = testing_support::read_file(path);
  // The folder is removed before the assertions, so a failing ASSERT cannot leave it behind.
  std::filesystem::remove_all(folder);
  ASSERT_FALSE(path.empty());
  std::string expected = video;
  // A 500-byte video keeps its length, and offsets 128 to 132 take the digits.
  expected.replace(128, 5, "12345");
  EXPECT_EQ(saved, expected);
}

}  // namespace
}  // namespace resolve
