/*
 * Keeps an SQLite file of saved works. Archive::open checks the file, or creates its schema,
 * inside one immediate transaction, and must succeed before find or record can use the handle it
 * keeps. find reads a work and then its file paths in order. record replaces a work's row and all
 * of its file rows in a single transaction. Statement wraps one prepared statement and carries its
 * first error through chained bind and step calls, so a caller checks failed() once at the end.
 * Transaction begins when it is built and rolls back when it is destroyed unless commit succeeded.
 */
#include "app/archive.h"

#include <sqlite3.h>

#include <cstdint>

namespace cli {
namespace {

// "vpca" in the header's application id: an archive is told from another program's database.
constexpr std::int32_t kApplicationId = 0x76706361;
// Written to user_version when the tables are made; open refuses a file whose user_version is
// higher and accepts one that is equal or lower.
constexpr int kSchemaVersion = 1;
// Given to sqlite3_busy_timeout, so a statement that finds the file locked by another connection
// retries for up to 5000 ms before it fails as busy.
constexpr int kBusyTimeoutMs = 5000;

// Run in order, and only when the file has no schema objects yet. The WITHOUT ROWID tables are
// stored by their primary key, so (site, id) names one work and (site, id, n) names one of its
// files.
constexpr std::string_view kSchema[] = {
    "CREATE TABLE works(site TEXT NOT NULL, id TEXT NOT NULL, title TEXT NOT NULL, link TEXT NOT NULL,"
    " saved_at TEXT NOT NULL, PRIMARY KEY (site, id)) WITHOUT ROWID",
    "CREATE TABLE files(site TEXT NOT NULL, id TEXT NOT NULL, n INTEGER NOT NULL, path TEXT NOT NULL,"
    " PRIMARY KEY (site, id, n)) WITHOUT ROWID",
};

// Text of the latest error on this connection, so it must be read right after the failing call,
// before another call replaces it.
std::string message(sqlite3* db) {
  return sqlite3_errmsg(db);
}

// One prepared statement, finalized with its owner.
class Statement {
 public:
  // A failed preparation is kept in status_ rather than thrown; every later bind and step then
  // does nothing, and failed() reports it. Only the first statement in sql is compiled.
  Statement(sqlite3* db, std::string_view sql) : db_(db) {
    status_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr);
  }
  // When preparation failed, statement_ stays null, which sqlite3_finalize accepts as a no-op.
  ~Statement() { sqlite3_finalize(statement_); }
  // Copying is deleted because two copies would finalize the same statement twice.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive the call. Returning
  // *this lets binds chain, and every bind after the first failure is skipped.
  Statement& bind(int index, std::string_view text) {
    if (status_ == SQLITE_OK) {
      status_ =
          sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    return *this;
  }
  Statement& bind(int index, std::int64_t number) {
    if (status_ == SQLITE_OK) status_ = sqlite3_bind_int64(statement_, index, number);
    return *this;
  }

  // True with a row to read; false when done or failed (failed() tells).
  bool step() {
    // ROW is allowed so a caller can step row after row; any other status is an earlier failure,
    // and it is kept unchanged.
    if (status_ != SQLITE_OK && status_ != SQLITE_ROW) return false;
    const int stepped = sqlite3_step(statement_);
    // DONE is stored as OK, so failed() treats a finished statement as a success; an error code is
    // kept for failed() to report.
    status_ = stepped == SQLITE_DONE ? SQLITE_OK : stepped;
    return stepped == SQLITE_ROW;
  }
  // Runs a statement that returns no row to keep; an error message or nullopt.
  std::optional<std::string> run() {
    // Steps until no row is left, discarding every row the statement yields.
    while (step()) {
    }
    return failed();
  }
  std::optional<std::string> failed() const {
    // A row still pending counts as no failure, so failed() after a partial read returns nullopt.
    if (status_ == SQLITE_OK || status_ == SQLITE_ROW) return std::nullopt;
    return message(db_);
  }

  // A NULL column gives an empty string. The length is taken from sqlite3_column_bytes after
  // sqlite3_column_text, so embedded zero bytes are kept.
  std::string text(int column) const {
    const auto* bytes = sqlite3_column_text(statement_, column);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes),
                               static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                 : std::string();
  }
  std::int64_t number(int column) const { return sqlite3_column_int64(statement_, column); }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
  int status_ = SQLITE_OK;
};

// Prepares, runs and finalizes one statement without parameters in a single expression.
std::optional<std::string> run(sqlite3* db, std::string_view sql) {
  return Statement(db, sql).run();
}

// BEGIN IMMEDIATE: the write lock is taken (or waited for) at the start, so two writers queue
// instead of one failing at its first write. Rolled back unless committed.
class Transaction {
 public:
  // problem_ holds BEGIN's error. When BEGIN failed, no transaction exists, so the destructor
  // sends no ROLLBACK.
  explicit Transaction(sqlite3* db) : db_(db) { problem_ = run(db_, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    // Reached when an early return leaves a begun transaction uncommitted, or when COMMIT failed;
    // the ROLLBACK's own error is ignored.
    if (!problem_ && !done_) run(db_, "ROLLBACK");
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  const std::optional<std::string>& began() const { return problem_; }
  // done_ becomes true only when COMMIT succeeds, so the destructor still rolls back after a
  // failed commit.
  std::optional<std::string> commit() {
    std::optional<std::string> problem = run(db_, "COMMIT");
    done_ = !problem;
    return problem;
  }

 private:
  sqlite3* db_;
  std::optional<std::string> problem_{};
  bool done_ = false;
};

}  // namespace

// Deleter for the connection handle, used by both open and Archive's destructor.
void Archive::Close::operator()(sqlite3* db) const {
  sqlite3_close(db);
}

std::variant<Archive, std::string> Archive::open(const std::string& path) {
  using Result = std::variant<Archive, std::string>;
  const auto refused = [&](const std::string& why) {
    return Result(std::in_place_index<1>, "the archive " + path + " cannot be used: " + why);
  };
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // A handle comes back even when the open failed; it is closed all the same.
  std::unique_ptr<sqlite3, Close> db(raw);
  // sqlite3_open_v2 leaves the handle null only when it could not allocate one.
  if (!db) return refused("out of memory");
  if (opened != SQLITE_OK) return refused(message(db.get()));
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  // sqlite3_db_readonly returns 1 when main was opened read-only, for example because of file
  // permissions, and such a file is refused before any query.
  if (sqlite3_db_readonly(db.get(), "main") == 1) return refused("it cannot be written");

  // The first read of the file happens here: a file that is no database says so now.
  Transaction transaction(db.get());
  if (transaction.began()) return refused(*transaction.began());
  Statement check(db.get(),
                  "SELECT (SELECT count(*) FROM sqlite_master), application_id, user_version"
                  " FROM pragma_application_id, pragma_user_version");
  // One row is expected; no row and no error gives the message "no answer".
  if (!check.step()) return refused(check.failed().value_or("no answer"));
  const std::int64_t objects = check.number(0);
  const std::int64_t application = check.number(1);
  const std::int64_t version = check.number(2);
  // objects counts every sqlite_master entry, including tables and indexes, so zero means a new or
  // empty file.
  if (objects == 0) {
    for (std::string_view sql : kSchema) {
      if (auto problem = run(db.get(), sql)) return refused(*problem);
    }
    // A pragma takes no parameter.
    for (const std::string& sql : {"PRAGMA application_id = " + std::to_string(kApplicationId),
                                   "PRAGMA user_version = " + std::to_string(kSchemaVersion)}) {
      if (auto problem = run(db.get(), sql)) return refused(*problem);
    }
  } else if (application != kApplicationId) {
    // Reached only for a file that already has objects.
    return refused("it is a database of another program");
  } else if (version > kSchemaVersion) {
    return refused("it was made by a newer vidparse-cli (version " + std::to_string(version) + ")");
  }
  // The new schema, or the checks alone, become final only here.
  if (auto problem = transaction.commit()) return refused(*problem);
  return Result(std::in_place_index<0>, Archive(std::move(db)));
}

// Reads the work row first, and skips the second query when there is none, returning nullopt. Then
// it reads the file paths ordered by n, so they come back in the order they were recorded. An
// error in either query gives its message instead of a partial work.
std::variant<std::optional<ArchivedWork>, std::string> Archive::find(std::string_view site,
                                                                     std::string_view id) {
  using Result = std::variant<std::optional<ArchivedWork>, std::string>;
  Statement work(db_.get(), "SELECT title, link, saved_at FROM works WHERE site = ?1 AND id = ?2");
  work.bind(1, site).bind(2, id);
  if (!work.step()) {
    if (auto problem = work.failed()) return Result(std::in_place_index<1>, *problem);
    return Result(std::in_place_index<0>, std::nullopt);
  }
  // site and id are copied from the arguments; saved_at is the stored UTC text.
  ArchivedWork found{.site = std::string(site),
                     .id = std::string(id),
                     .title = work.text(0),
                     .link = work.text(1),
                     .saved_at = work.text(2)};
  Statement files(db_.get(), "SELECT path FROM files WHERE site = ?1 AND id = ?2 ORDER BY n");
  files.bind(1, site).bind(2, id);
  while (files.step())
    found.files.push_back(files.text(0));
  if (auto problem = files.failed()) return Result(std::in_place_index<1>, *problem);
  return Result(std::in_place_index<0>, std::move(found));
}

// The upsert keeps one row per (site, id) and refreshes its title, link and saved_at. Then every
// file row of the work is deleted and its files are inserted again with n = 1, 2, …, so a save
// with fewer files leaves no stale rows. Any failure returns early, and the Transaction destructor
// rolls back all of it.
std::optional<std::string> Archive::record(const ArchivedWork& work) {
  Transaction transaction(db_.get());
  if (transaction.began()) return transaction.began();
  // saved_at comes from SQLite's clock in UTC; any saved_at in work is ignored.
  Statement row(db_.get(),
                "INSERT INTO works(site, id, title, link, saved_at)"
                " VALUES (?1, ?2, ?3, ?4, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))"
                " ON CONFLICT(site, id) DO UPDATE SET title = excluded.title, link = excluded.link,"
                " saved_at = excluded.saved_at");
  row.bind(1, work.site).bind(2, work.id).bind(3, work.title).bind(4, work.link);
  if (auto problem = row.run()) return problem;
  Statement old(db_.get(), "DELETE FROM files WHERE site = ?1 AND id = ?2");
  old.bind(1, work.site).bind(2, work.id);
  if (auto problem = old.run()) return problem;
  for (std::size_t i = 0; i < work.files.size(); ++i) {
    Statement file(db_.get(), "INSERT INTO files(site, id, n, path) VALUES (?1, ?2, ?3, ?4)");
    // Three files get n = 1, 2, 3 in vector order.
    file.bind(1, work.site).bind(2, work.id).bind(3, static_cast<std::int64_t>(i + 1)).bind(4, work.files[i]);
    if (auto problem = file.run()) return problem;
  }
  // A failed commit returns its message, and the destructor then rolls back.
  return transaction.commit();
}

}  // namespace cli
