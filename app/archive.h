#pragma once
// vidparse-cli's --archive: an SQLite file of the works saved, keyed by site and the site's own
// id of the work, so that a work saved once is skipped the next time, whatever link reaches it.
//
//   works(site, id, title, link, saved_at)   saved_at in UTC, "YYYY-MM-DDTHH:MM:SSZ"
//   files(site, id, n, path)                 the saved files of a work, n from 1, absolute paths
//
// A work is recorded in one transaction once all its files are complete, so an archive left by a
// killed run names only works saved whole. A second process writing at the same time is waited
// for (up to 5 s a statement) instead of failing.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;

namespace cli {

struct ArchivedWork {
  std::string site{};
  std::string id{};
  std::string title{};
  std::string link{};      // the share text it was saved from
  std::string saved_at{};  // set by the archive
  std::vector<std::string> files{};
};

class Archive {
 public:
  // Opens the archive at `path`, making it when missing or empty. An error message when the file
  // cannot be opened or written, is no SQLite database, or is the database of another program.
  static std::variant<Archive, std::string> open(const std::string& path);

  // The work's row, nullopt when it is not archived, or an error message.
  std::variant<std::optional<ArchivedWork>, std::string> find(std::string_view site, std::string_view id);

  // Records a saved work, replacing its row when it is there (a --force save); nullopt when done,
  // else an error message and the archive as it was.
  std::optional<std::string> record(const ArchivedWork& work);

 private:
  struct Close {
    void operator()(sqlite3* db) const;
  };
  explicit Archive(std::unique_ptr<sqlite3, Close> db) : db_(std::move(db)) {}

  std::unique_ptr<sqlite3, Close> db_;
};

}  // namespace cli
