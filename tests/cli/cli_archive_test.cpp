// vidparse-cli --archive: works saved once are skipped by site and id, --force saves them again,
// two processes share one archive, an unusable archive stops the run before any fetch, and an
// archive left by a failed or killed run names only works saved whole. The archive is read back
// here with SQLite itself.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/cli_fixture.h"
#include "tests/cli/run_cli.h"
#include "tests/support/files.h"

namespace {

using testing_support::CliResult;
using testing_support::CliTest;
using testing_support::folder_names;
using testing_support::lines_of;
using testing_support::read_file;
using testing_support::video_bytes;

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct Finalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

Db open_db(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Db db(raw);
  sqlite3_busy_timeout(db.get(), 10000);
  return db;
}

// The rows of one query, each column as text.
std::vector<std::vector<std::string>> query(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  Statement statement(raw);
  std::vector<std::vector<std::string>> rows;
  int status = SQLITE_ROW;
  while (statement && (status = sqlite3_step(statement.get())) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(statement.get()); ++i) {
      const auto* text = sqlite3_column_text(statement.get(), i);
      row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    rows.push_back(std::move(row));
  }
  EXPECT_EQ(status, SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db);
  return rows;
}

void exec(sqlite3* db, const std::string& sql) {
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sql << ": " << sqlite3_errmsg(db);
}

// "site id" of each archived work, sorted.
std::vector<std::string> archived(const std::filesystem::path& archive) {
  std::vector<std::string> out;
  for (const auto& row : query(open_db(archive).get(), "SELECT site || ' ' || id FROM works ORDER BY 1"))
    out.push_back(row[0]);
  return out;
}

std::size_t count_lines(const std::string& text, const std::string& start) {
  const std::vector<std::string> lines = lines_of(text);
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(start); }));
}

class CliArchiveTest : public CliTest {
 protected:
  std::filesystem::path archive_ = folder_ / "saved.db";
  std::string archive_arg_ = "--archive=" + archive_.string();
};

TEST_F(CliArchiveTest, AWorkSavedOnceIsSkippedByItsSiteAndIdUntilForced) {
  struct Step {
    const char* what_it_proves;
    std::vector<std::string> args;
    std::size_t new_files;
    std::size_t skipped;  // "skipped: " lines on standard error
    std::vector<std::string> archived_after;
  };
  const std::string port = std::to_string(media_.port());
  const Step steps[] = {
      {"the first run saves and archives both", {link("a1"), link("a2")}, 2, 0, {"douyin a1", "douyin a2"}},
      {"the same links again: nothing saved", {link("a1"), link("a2")}, 0, 2, {"douyin a1", "douyin a2"}},
      {"another link to the same work is the same work",
       {"复制此链接 https://www.iesdouyin.com/share/video/a1/?media=" + port + " 打开抖音"},
       0,
       1,
       {"douyin a1", "douyin a2"}},
      {"the same id on another site is another work",
       {"https://v.kuaishou.com/a1?media=" + port},
       1,
       0,
       {"douyin a1", "douyin a2", "kuaishou a1"}},
      {"--force saves it again", {"--force", link("a1")}, 1, 0, {"douyin a1", "douyin a2", "kuaishou a1"}},
      {"-q hushes the skipped line", {"-q", link("a2")}, 0, 0, {"douyin a1", "douyin a2", "kuaishou a1"}},
      {"a work twice in one run is saved once",
       {link("a3"), link("a3")},
       1,
       1,
       {"douyin a1", "douyin a2", "douyin a3", "kuaishou a1"}},
  };
  std::size_t files = 0;
  for (const Step& step : steps) {
    std::vector<std::string> args = step.args;
    args.insert(args.begin(), archive_arg_);
    const CliResult run = cli(args);
    EXPECT_EQ(run.status, 0) << step.what_it_proves << "\n" << run.err;
    files += step.new_files;
    EXPECT_EQ(folder_names(folder_).size(), files + 1)
        << step.what_it_proves << ": the files and the archive";
    EXPECT_EQ(lines_of(run.out).size(), step.new_files) << step.what_it_proves << ": one path a saved file";
    EXPECT_EQ(count_lines(run.err, "skipped: "), step.skipped) << step.what_it_proves << "\n" << run.err;
    EXPECT_EQ(count_lines(run.err, "vidparse-cli: "), 0u) << step.what_it_proves << ": no failure\n"
                                                          << run.err;
    EXPECT_EQ(archived(archive_), step.archived_after) << step.what_it_proves;
  }
  const CliResult again = cli({archive_arg_, link("a1")});
  EXPECT_NE(again.err.find("skipped: " + link("a1") + ": already saved (douyin a1, "), std::string::npos)
      << again.err;
  EXPECT_NE(again.err.find("--force saves it again"), std::string::npos) << again.err;
}

TEST_F(CliArchiveTest, TheRowNamesTheWorkItsFilesAndTheTime) {
  const CliResult run = cli({archive_arg_, link("many"), link("pics")});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> printed = lines_of(run.out);
  ASSERT_EQ(printed.size(), 5u) << run.out;
  const Db db = open_db(archive_);
  const auto works = query(db.get(), "SELECT site, id, title, link, saved_at FROM works ORDER BY id");
  ASSERT_EQ(works.size(), 2u);
  EXPECT_EQ(works[0][0], "douyin");
  EXPECT_EQ(works[0][1], "many");
  EXPECT_EQ(works[0][2], "作品 many");
  EXPECT_EQ(works[0][3], link("many"));
  // UTC, to the second.
  EXPECT_EQ(works[0][4].size(), 20u) << works[0][4];
  EXPECT_TRUE(works[0][4].starts_with("20") && works[0][4][10] == 'T' && works[0][4].ends_with("Z"))
      << works[0][4];
  const auto files = query(db.get(), "SELECT id, n, path FROM files ORDER BY id, n");
  ASSERT_EQ(files.size(), 5u);
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i][0], i < 3 ? "many" : "pics");
    EXPECT_EQ(files[i][1], std::to_string(i < 3 ? i + 1 : i - 2));
    const std::filesystem::path path = files[i][2];
    EXPECT_TRUE(path.is_absolute()) << path;
    EXPECT_TRUE(std::filesystem::equivalent(path, folder_ / printed[i])) << path << " vs " << printed[i];
  }
  EXPECT_EQ(read_file(files[0][2]).size(), video_bytes("many-1.mp4").size());
}

TEST_F(CliArchiveTest, AListRunTwiceSavesNothingTheSecondTime) {
  const std::filesystem::path list = folder_ / "links.txt";
  std::ofstream(list) << link("l1") << "\n" << link("l2") << "\n# later\n" << link("pics") << "\n";
  const std::filesystem::path out = folder_ / "out";
  const std::vector<std::string> args = {archive_arg_, "-o", out.string(), "--file", list.string()};
  const CliResult first = cli(args);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(folder_names(out).size(), 4u);
  const CliResult second = cli(args);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(folder_names(out).size(), 4u) << "nothing saved the second time";
  EXPECT_EQ(count_lines(second.err, "skipped: "), 3u) << second.err;
}

TEST_F(CliArchiveTest, AWorkWithoutAnIdIsSavedAndNotArchived) {
  for (int run_number = 1; run_number <= 2; ++run_number) {
    const CliResult run = cli({archive_arg_, link("noid")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lines_of(run.out).size(), 1u) << "saved each time";
    EXPECT_NE(run.err.find("not archived: " + link("noid") + ": douyin names no id for it"),
              std::string::npos)
        << run.err;
  }
  EXPECT_EQ(archived(archive_), std::vector<std::string>{});
}

TEST_F(CliArchiveTest, AWorkNotSavedWholeLeavesNoRow) {
  const CliResult run = cli({archive_arg_, link("page"), link("gone"), link("ok")});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(archived(archive_), std::vector<std::string>{"douyin ok"});
  // The failed ones are tried again, not skipped.
  const CliResult again = cli({archive_arg_, link("page")});
  EXPECT_EQ(again.status, 2) << again.err;
  EXPECT_EQ(count_lines(again.err, "skipped: "), 0u) << again.err;
}

TEST_F(CliArchiveTest, AKilledRunLeavesTheWorksItFinishedAndASoundFile) {
  // The second work's video comes a byte at a time; the run is killed while it comes.
  const CliResult killed = cli({archive_arg_, link("k1"), link("stall")}, {}, true, 4);
  ASSERT_EQ(killed.status, -1) << "killed while saving\n" << killed.err;
  EXPECT_EQ(archived(archive_), std::vector<std::string>{"douyin k1"});
  const Db db = open_db(archive_);
  EXPECT_EQ(query(db.get(), "PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
  EXPECT_EQ(query(db.get(), "SELECT count(*) FROM files"), (std::vector<std::vector<std::string>>{{"1"}}));
  const CliResult next = cli({archive_arg_, link("k1")});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(count_lines(next.err, "skipped: "), 1u) << next.err;
}

TEST_F(CliArchiveTest, AWriterWaitsForAnotherInsteadOfFailing) {
  ASSERT_EQ(cli({archive_arg_, link("w0")}).status, 0);
  {
    // Another process holds the write lock for a while; the command waits for it.
    const Db holder = open_db(archive_);
    exec(holder.get(), "BEGIN IMMEDIATE");
    exec(holder.get(), "UPDATE works SET title = 'held' WHERE id = 'w0'");
    CliResult waited;
    std::thread command([&] { waited = cli({archive_arg_, link("w1"), link("w2")}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    exec(holder.get(), "COMMIT");
    command.join();
    EXPECT_EQ(waited.status, 0) << waited.err;
    EXPECT_EQ(count_lines(waited.err, "vidparse-cli: "), 0u) << waited.err;
  }
  // Two commands at once, each with its own works.
  std::vector<std::string> first{archive_arg_};
  std::vector<std::string> second{archive_arg_};
  std::vector<std::string> expected{"douyin w0", "douyin w1", "douyin w2"};
  for (int i = 0; i < 8; ++i) {
    first.push_back(link("x" + std::to_string(i)));
    second.push_back(link("y" + std::to_string(i)));
    expected.push_back("douyin x" + std::to_string(i));
    expected.push_back("douyin y" + std::to_string(i));
  }
  CliResult one;
  CliResult two;
  std::thread a([&] { one = cli(first); });
  std::thread b([&] { two = cli(second); });
  a.join();
  b.join();
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(two.status, 0) << two.err;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(archived(archive_), expected);
  EXPECT_EQ(query(open_db(archive_).get(), "SELECT title FROM works WHERE id = 'w0'"),
            (std::vector<std::vector<std::string>>{{"held"}}));
}

TEST_F(CliArchiveTest, AnArchiveThatCannotBeUsedStopsTheRunBeforeAnyFetch) {
  const std::filesystem::path text = folder_ / "notes.db";
  const std::string notes = "these are my notes, not a database\n" + std::string(2000, 'n');
  std::ofstream(text) << notes;
  const std::filesystem::path other = folder_ / "other.db";
  exec(open_db(other).get(), "CREATE TABLE t(x); INSERT INTO t VALUES (1)");
  const std::filesystem::path newer = folder_ / "newer.db";
  ASSERT_EQ(cli({"--archive", newer.string(), link("n0")}).status, 0);
  exec(open_db(newer).get(), "PRAGMA user_version = 7");
  const std::filesystem::path folder = folder_ / "a-folder";
  std::filesystem::create_directories(folder);
  const int before = media_requests_;

  struct Case {
    const char* what_it_proves;
    std::filesystem::path archive;
    std::string reason;
  };
  const Case cases[] = {
      {"a text file", text, "file is not a database"},
      {"another program's database", other, "it is a database of another program"},
      {"an archive of a newer command", newer, "it was made by a newer vidparse-cli (version 7)"},
      {"a folder", folder, "unable to open database file"},
      {"a place that is not there", folder_ / "missing" / "saved.db", "unable to open database file"},
  };
  for (const Case& c : cases) {
    const CliResult run = cli({"--archive", c.archive.string(), link("r1")});
    EXPECT_EQ(run.status, 64) << c.what_it_proves;
    EXPECT_NE(
        run.err.find("vidparse-cli: the archive " + c.archive.string() + " cannot be used: " + c.reason),
        std::string::npos)
        << c.what_it_proves << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.what_it_proves;
  }
  EXPECT_EQ(media_requests_, before) << "nothing fetched";
  EXPECT_EQ(read_file(text), notes) << "the file is left as it was";
  EXPECT_FALSE(std::filesystem::exists(folder_ / "missing"));
}

}  // namespace
