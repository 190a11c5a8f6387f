// vidparse-cli with the parse service it starts inside itself, against the site simulator: the
// nine sites reached over TLS through the simulator's proxy, as they would be on the internet.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/cli/run_cli.h"
#include "tools/sitesim/simulator.h"

namespace {

using testing_support::CliResult;
using testing_support::run_cli;

constexpr std::size_t kVideoSize = 4096;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CliSitesTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    simulator_ = new sitesim::Simulator({.video_size = kVideoSize});
    simulator_->start();
  }
  static void TearDownTestSuite() {
    delete simulator_;
    simulator_ = nullptr;
  }

  CliSitesTest() {
    folder_ = std::filesystem::temp_directory_path() /
              ("vidparse-cli-sites-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  ~CliSitesTest() override { std::filesystem::remove_all(folder_); }

  // The first work of `kind` on each site that has one.
  static std::vector<const sitesim::Work*> first_of_kind(const std::string& kind) {
    std::vector<const sitesim::Work*> found;
    std::vector<std::string> sites_seen;
    for (const sitesim::Work* work : simulator_->works()) {
      if (work->kind != kind || work->inputs.empty()) continue;
      if (std::find(sites_seen.begin(), sites_seen.end(), work->site) != sites_seen.end()) continue;
      sites_seen.push_back(work->site);
      found.push_back(work);
    }
    return found;
  }

  // The embedded service reaches the sites through the simulator's proxy and trusts its CA; the
  // relay on the loopback is reached directly.
  CliResult cli(std::vector<std::string> args) const {
    const std::string proxy = simulator_->proxy_url();
    return run_cli({.args = std::move(args),
                    .env = {"https_proxy=" + proxy, "http_proxy=" + proxy, "no_proxy=127.0.0.1,localhost",
                            "VIDPARSE_CA_FILE=" + simulator_->ca_file()},
                    .unset = {"VIDPARSE_SERVICE", "HTTPS_PROXY", "HTTP_PROXY", "NO_PROXY", "all_proxy"},
                    .folder = folder_.string(),
                    .no_input = true});
  }

  static sitesim::Simulator* simulator_;
  std::filesystem::path folder_;
};

sitesim::Simulator* CliSitesTest::simulator_ = nullptr;

TEST_F(CliSitesTest, AVideoOfEverySiteIsSavedStamped) {
  const std::vector<const sitesim::Work*> works = first_of_kind("video");
  ASSERT_EQ(works.size(), 9u);
  std::vector<std::string> args;
  for (const sitesim::Work* work : works)
    args.push_back(work->inputs.front().text);
  const CliResult run = cli(args);
  ASSERT_EQ(run.status, 0) << run.err;
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    ++files;
    const std::string saved = read_file(entry.path());
    EXPECT_TRUE(entry.path().filename().string().ends_with(".publisher.example.mp4")) << entry.path();
    EXPECT_EQ(saved.substr(4, 4), "ftyp") << entry.path();
    EXPECT_EQ(saved.size(), kVideoSize) << entry.path();
  }
  EXPECT_GE(files, works.size());
  std::size_t printed = 0;
  for (char c : run.out)
    printed += c == '\n';
  EXPECT_EQ(printed, files) << "one printed path a saved file";
}

TEST_F(CliSitesTest, AnImagePostSavesEachPictureAndAGoneWorkIsNamed) {
  const std::vector<const sitesim::Work*> posts = first_of_kind("images");
  const std::vector<const sitesim::Work*> gone = first_of_kind("deleted");
  ASSERT_FALSE(posts.empty());
  ASSERT_FALSE(gone.empty());
  const CliResult run = cli({posts.front()->inputs.front().text, gone.front()->inputs.front().text});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("(work_unavailable)"), std::string::npos) << run.err;
  std::size_t pictures = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    const std::string name = entry.path().filename().string();
    EXPECT_NE(name.find('-'), std::string::npos) << name << ": a picture's name has its index";
    EXPECT_FALSE(name.ends_with(".mp4")) << name;
    ++pictures;
  }
  EXPECT_EQ(pictures, posts.front()->expect.images.size());
}

TEST_F(CliSitesTest, TheArchiveKnowsAWorkByTheSitesIdWhateverLinkReachesIt) {
  const std::vector<const sitesim::Work*> works = first_of_kind("video");
  const std::string archive = (folder_ / "saved.db").string();
  std::vector<std::string> first{"--archive", archive};
  std::vector<std::string> other_links{"--archive", archive};
  for (const sitesim::Work* work : works) {
    first.push_back(work->inputs.front().text);
    other_links.push_back(work->inputs.back().text);
  }
  const CliResult run = cli(first);
  ASSERT_EQ(run.status, 0) << run.err;

  // site -> id, as archived.
  std::map<std::string, std::string> ids;
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(archive.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(), "SELECT site, id FROM works", -1, &statement, nullptr), SQLITE_OK);
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(statement, sqlite3_finalize);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      ids[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))] =
          reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
    }
  }
  // Each site's id is the one its links name (the share link's redirect, the full address).
  for (const sitesim::Work* work : works) {
    const auto found = ids.find(work->site);
    if (found == ids.end()) continue;
    bool named = false;
    for (const sitesim::Input& input : work->inputs)
      named = named || input.text.find(found->second) != std::string::npos;
    EXPECT_TRUE(named) << work->site << " archived as " << found->second;
  }
  for (const char* site : {"huoshan", "meipai", "momo", "xiaoying", "yunyinyue"})
    EXPECT_TRUE(ids.contains(site)) << site << " names its work's id\n" << run.err;
  std::size_t not_archived = 0;
  for (std::size_t at = run.err.find("not archived: "); at != std::string::npos;
       at = run.err.find("not archived: ", at + 1))
    ++not_archived;
  EXPECT_EQ(ids.size() + not_archived, works.size()) << run.err;

  // Another link of each work: the archived ones are skipped, nothing of theirs saved again.
  const CliResult again = cli(other_links);
  EXPECT_EQ(again.status, 0) << again.err;
  std::size_t skipped = 0;
  for (std::size_t at = again.err.find("skipped: "); at != std::string::npos;
       at = again.err.find("skipped: ", at + 1))
    ++skipped;
  EXPECT_EQ(skipped, ids.size()) << again.err;
}

}  // namespace
