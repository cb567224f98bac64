#pragma once
// "library.sqlite" in the cache folder: the listing of every source as its
// last full scan left it, so that a source lists at once after a restart. One
// connection, one writer, behind "store lock"; write-ahead logging lets other
// readers in while it writes.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "library/item.h"

struct sqlite3;
struct sqlite3_stmt;

namespace fennlow {

inline constexpr int kLibrarySchemaVersion = 3;
inline constexpr const char* kLibraryDbName = "library.sqlite";
// Where a damaged database is moved before a new one is made.
inline constexpr const char* kLibraryDbAsideName = "library.sqlite.damaged";

class LibraryDb {
 public:
  // Opens or creates the file, sets its pragmas and makes the schema when the
  // recorded version is not ours. An error names what SQLite said.
  static Result<std::unique_ptr<LibraryDb>> open(const std::filesystem::path& path);
  ~LibraryDb();
  LibraryDb(const LibraryDb&) = delete;
  LibraryDb& operator=(const LibraryDb&) = delete;

  // The stored rows of a source, only when its stored root is `root`; none
  // for no row, another root or any error.
  std::optional<std::vector<LibraryItem>> load_source(const std::string& id, const std::string& root);
  // Replaces the source's rows and its scan time in one transaction; on any
  // failure the previous rows stay. Answers whether it was committed.
  bool replace_source(const std::string& id, const std::string& root, const std::vector<LibraryItem>& items,
                      int64_t scanned_at);
  // Writes one item's row. A failure is reported on the error output and
  // answered false; the index in memory goes on regardless.
  bool write_item(const std::string& source, const LibraryItem& item);
  // Removes the row of `path` and the rows of everything below it.
  bool remove_path(const std::string& source, const std::string& path);
  // One change set of the watcher in one transaction: the rows of the gone
  // paths (and everything below them) removed, then the items written. A
  // failure is reported and leaves the previous rows.
  bool apply_changes(const std::string& source, const std::vector<std::string>& gone,
                     const std::vector<LibraryItem>& written);

 private:
  explicit LibraryDb(sqlite3* db) : db_(db) {}
  // A statement prepared once and kept on the connection; under the lock.
  sqlite3_stmt* statement(int which);
  bool bind_item(sqlite3_stmt* st, const std::string& source, const LibraryItem& item);
  // Under the lock: one statement each, without a transaction of their own.
  bool run_remove(const std::string& source, const std::string& path);
  bool run_write(const std::string& source, const LibraryItem& item);
  bool run_plain(int which);
  // A failed write on the error output, with what SQLite said.
  void report(const char* what);

  std::mutex lock_;  // "store lock"
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

// Opens the library's database in the cache folder. A file that cannot be
// opened or is damaged (SQLite's quick check finds a fault: a file can open
// and read its first pages and still fail every write) is moved aside with
// its companion files, and a new one is made once; when that fails too, the
// library works from memory alone.
std::shared_ptr<LibraryDb> open_library_db(const std::filesystem::path& cache_dir);

}  // namespace fennlow
