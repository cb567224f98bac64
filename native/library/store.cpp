/*
 * Keeps the listing of every source in an SQLite file, so that it can be loaded without a new
 * scan. open_library_db opens the file, or sets a failing one aside and starts afresh;
 * init_library_schema brings the file to the current version and checks it before a LibraryDb
 * takes the connection over. The public methods take the one lock and then use private helpers,
 * which expect it to be held and share a set of statements prepared on first use. Listings and
 * change sets are written in a transaction, so a failure part way leaves the earlier rows.
 */
#include "library/store.h"

#include <sqlite3.h>

#include <cstdio>
#include <system_error>

#include "core/atomic_write.h"
#include "platform/folders.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

// Drops before it creates, so it also serves a file of an unknown version. Without row ids the
// rows are stored in order of (source, id), which makes one source, or one folder within it, a
// contiguous range.
constexpr const char* kSchemaBatch =
    "DROP TABLE IF EXISTS items; DROP TABLE IF EXISTS sources;\n"
    "  CREATE TABLE sources (id TEXT PRIMARY KEY, root TEXT NOT NULL, scanned_at INTEGER NOT NULL);\n"
    "  CREATE TABLE items (\n"
    "  source TEXT NOT NULL, id TEXT NOT NULL, name TEXT NOT NULL, kind INTEGER NOT NULL,\n"
    "  size INTEGER, created INTEGER, modified INTEGER, folder TEXT NOT NULL, cloud_only INTEGER NOT NULL,\n"
    "  duration REAL, width INTEGER, height INTEGER,\n"
    "  PRIMARY KEY (source, id)) WITHOUT ROWID;";

// The values index both kStatementText and statements_, so a new entry must stand at the same
// place here and in the texts, before kStatementCount.
enum Statement {
  kStoredRoot,
  kStoredItems,
  kClearSource,
  kWriteItem,
  kWriteSource,
  kRemovePath,
  kRemoveBelow,
  kBegin,
  kCommit,
  kRollback,
  kStatementCount
};

// Column and parameter positions are fixed by hand elsewhere: read_item_row reads the columns of
// kStoredItems from 0, bind_item fills kWriteItem from 1 with the source first. Width, for
// instance, is column 9 when read and parameter 11 when written.
constexpr const char* kStatementText[kStatementCount] = {
    "SELECT root FROM sources WHERE id = ?1",
    "SELECT id, name, kind, size, created, modified, folder, cloud_only, duration, width, height FROM items "
    "WHERE source = ?1",
    "DELETE FROM items WHERE source = ?1",
    "INSERT OR REPLACE INTO items (source, id, name, kind, size, created, modified, folder, cloud_only, duration, "
    "width, height)\n  VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
    "INSERT OR REPLACE INTO sources (id, root, scanned_at) VALUES (?1, ?2, ?3)",
    // The path's row and the rows below it as two statements: SQLite cannot
    // answer their OR from the primary key of a table without row ids, and
    // went through every row of the table for each removed path.
    "DELETE FROM items WHERE source = ?1 AND id = ?2",
    "DELETE FROM items WHERE source = ?1 AND id >= ?2 AND id < ?3",
    "BEGIN DEFERRED",
    "COMMIT",
    "ROLLBACK",
};

// Must run before the connection is closed or used again, as the message belongs to its latest
// call. A null handle means SQLite could not even allocate one.
AppError sqlite_error(sqlite3* db, const char* what) {
  return AppError::io(std::string(what) + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

// Runs a statement of no parameters and reads its first column as an integer.
std::optional<int64_t> query_integer(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return std::nullopt;
  std::optional<int64_t> out;
  if (sqlite3_step(st) == SQLITE_ROW) out = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return out;
}

// None stands for a failed statement, no row and a NULL value alike.
std::optional<std::string> query_text(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return std::nullopt;
  std::optional<std::string> out;
  if (sqlite3_step(st) == SQLITE_ROW) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    if (t != nullptr) out = std::string(t);
  }
  sqlite3_finalize(st);
  return out;
}

// SQLITE_TRANSIENT makes SQLite copy the text at once, so callers may pass temporaries, as
// run_remove does with path + "/".
void bind_text(sqlite3_stmt* st, int i, std::string_view text) {
  sqlite3_bind_text64(st, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

template <class T>
void bind_optional_int(sqlite3_stmt* st, int i, const std::optional<T>& v) {
  if (v) {
    sqlite3_bind_int64(st, i, static_cast<sqlite3_int64>(*v));
  } else {
    sqlite3_bind_null(st, i);
  }
}

// The length comes from SQLite rather than from a terminator, so text with a zero byte inside
// survives. The text is fetched first, as sqlite3_column_bytes then counts that same form.
std::string column_text(sqlite3_stmt* st, int col) {
  const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  return t != nullptr ? std::string(t, static_cast<size_t>(sqlite3_column_bytes(st, col))) : std::string();
}

// INTEGER or NULL; anything else is a damaged row.
bool column_opt_int(sqlite3_stmt* st, int col, std::optional<int64_t>& out) {
  switch (sqlite3_column_type(st, col)) {
    case SQLITE_NULL: out.reset(); return true;
    case SQLITE_INTEGER: out = sqlite3_column_int64(st, col); return true;
    default: return false;
  }
}

// Checks the range before narrowing: 4294967296 would otherwise turn into a width of 0.
bool column_pixels(sqlite3_stmt* st, int col, std::optional<uint32_t>& out) {
  std::optional<int64_t> v;
  if (!column_opt_int(st, col, v)) return false;
  if (v && (*v < 0 || *v > 4294967295LL)) return false;
  out = v ? std::optional<uint32_t>(static_cast<uint32_t>(*v)) : std::nullopt;
  return true;
}

// Answers false for a row whose types do not fit, and load_source then gives up the whole listing.
// The keys are not stored, so fill_item_keys runs last, once the fields are set.
bool read_item_row(sqlite3_stmt* st, const std::string& source, LibraryItem& item) {
  if (sqlite3_column_type(st, 0) != SQLITE_TEXT || sqlite3_column_type(st, 1) != SQLITE_TEXT ||
      sqlite3_column_type(st, 6) != SQLITE_TEXT) {
    return false;
  }
  item.id = column_text(st, 0);
  item.name = column_text(st, 1);
  const int64_t kind = sqlite3_column_int64(st, 2);
  // Any number other than 0 and 2 reads as a video, so an unknown kind does not reject the row.
  item.kind = kind == 0 ? ItemKind::Photo : kind == 2 ? ItemKind::Audio : ItemKind::Video;
  std::optional<int64_t> size;
  if (!column_opt_int(st, 3, size)) return false;
  // Sizes are bound as signed 64-bit values; one above the signed range is stored negative, and
  // this cast restores it.
  if (size) item.size = static_cast<uint64_t>(*size);
  if (!column_opt_int(st, 4, item.created) || !column_opt_int(st, 5, item.modified)) return false;
  item.folder = column_text(st, 6);
  item.cloud_only = sqlite3_column_int64(st, 7) != 0;
  switch (sqlite3_column_type(st, 8)) {
    case SQLITE_NULL: break;
    case SQLITE_FLOAT:
    case SQLITE_INTEGER: item.duration = sqlite3_column_double(st, 8); break;
    default: return false;
  }
  if (!column_pixels(st, 9, item.width) || !column_pixels(st, 10, item.height)) return false;
  item.source = source;
  fill_item_keys(item);
  return true;
}

Result<sqlite3*> init_library_schema(const fs::path& path) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // The message is taken before the close, which ends the handle's life. A failed open usually
  // still leaves a handle that has to be closed, so that case comes through here too.
  auto fail = [&](const char* what) {
    AppError e = sqlite_error(db, what);
    sqlite3_close_v2(db);
    return e;
  };
  if (rc != SQLITE_OK) return fail("open");
  // Waits up to five seconds for another connection's lock instead of failing at once. It is set
  // first because the journal mode change below may already need that lock.
  sqlite3_busy_timeout(db, 5000);
  // journal_mode answers the mode it is in: anything but "wal" is a failure.
  const auto mode = query_text(db, "PRAGMA journal_mode = WAL");
  if (!mode || *mode != "wal") return fail("journal mode");
  // With write-ahead logging, NORMAL may lose the latest commits in a power cut but does not
  // corrupt the file, which is enough for a listing that a scan can rebuild.
  if (sqlite3_exec(db, "PRAGMA synchronous = NORMAL; PRAGMA temp_store = MEMORY;", nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    return fail("pragmas");
  }
  const auto version = query_integer(db, "PRAGMA user_version");
  if (!version) return fail("version");
  // These versions keep their rows, and only the videos' measurements are cleared. The version is
  // raised last: if the work stops in between, the next open simply clears them again.
  if (*version == 1 || *version == 2) {
    // Versions 1 and 2 kept the lengths of videos as the probe measured them then (from the
    // container's start, then up to the last picture alone, never the sound past it): they are
    // measured again when asked for.
    const std::string forget = "UPDATE items SET duration = NULL, width = NULL, height = NULL WHERE kind = " +
                               std::to_string(static_cast<int>(ItemKind::Video)) +
                               "; PRAGMA user_version = " + std::to_string(kLibrarySchemaVersion);
    if (sqlite3_exec(db, forget.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return fail("version");
  } else if (*version != kLibrarySchemaVersion) {
    if (sqlite3_exec(db, kSchemaBatch, nullptr, nullptr, nullptr) != SQLITE_OK) return fail("schema");
    const std::string set_version = "PRAGMA user_version = " + std::to_string(kLibrarySchemaVersion);
    if (sqlite3_exec(db, set_version.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return fail("version");
  }
  // A matching version number does not prove that the tables are there; this fails when sources is
  // missing or unreadable.
  if (!query_integer(db, "SELECT count(*) FROM sources")) return fail("readable check");
  // A damaged page deeper in the file opens and reads fine here and then
  // fails every write that reaches it: the whole file is checked once.
  const auto check = query_text(db, "PRAGMA quick_check(1)");
  if (!check) return fail("quick check");
  // quick_check answers the single row "ok" or the first fault it found. The statement itself
  // succeeded in that case, so the fault text is passed on instead of SQLite's error message.
  if (*check != "ok") {
    sqlite3_close_v2(db);
    return AppError::io("quick check: " + *check);
  }
  return db;
}

}  // namespace

Result<std::unique_ptr<LibraryDb>> LibraryDb::open(const fs::path& path) {
  FEN_TRY(db, init_library_schema(path));
  // The constructor is private, out of reach of std::make_unique. From here the object owns the
  // connection and its destructor closes it.
  return std::unique_ptr<LibraryDb>(new LibraryDb(db));
}

LibraryDb::~LibraryDb() {
  // Statements go before their connection. Slots that were never used are null, which
  // sqlite3_finalize accepts.
  for (auto* st : statements_) sqlite3_finalize(st);
  sqlite3_close_v2(db_);
}

// Hands out the shared statement ready for binding, or null when it cannot be prepared; a failed
// slot stays null and is tried again next time. Two uses of the same statement must not overlap,
// since the second call resets the first.
sqlite3_stmt* LibraryDb::statement(int which) {
  if (statements_.empty()) statements_.assign(kStatementCount, nullptr);
  sqlite3_stmt*& st = statements_[static_cast<size_t>(which)];
  if (st == nullptr) {
    if (sqlite3_prepare_v3(db_, kStatementText[which], -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
      st = nullptr;
      return nullptr;
    }
  } else {
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  }
  return st;
}

bool LibraryDb::bind_item(sqlite3_stmt* st, const std::string& source, const LibraryItem& item) {
  bind_text(st, 1, source);
  bind_text(st, 2, item.id);
  bind_text(st, 3, item.name);
  sqlite3_bind_int(st, 4, static_cast<int>(item.kind));
  bind_optional_int(st, 5, item.size);
  bind_optional_int(st, 6, item.created);
  bind_optional_int(st, 7, item.modified);
  bind_text(st, 8, item.folder);
  sqlite3_bind_int(st, 9, item.cloud_only ? 1 : 0);
  if (item.duration) {
    sqlite3_bind_double(st, 10, *item.duration);
  } else {
    sqlite3_bind_null(st, 10);
  }
  bind_optional_int(st, 11, item.width);
  bind_optional_int(st, 12, item.height);
  return true;
}

// An empty list and none differ: a source that was scanned and held nothing has its row in sources
// and gives an empty list.
std::optional<std::vector<LibraryItem>> LibraryDb::load_source(const std::string& id, const std::string& root) {
  std::lock_guard lock(lock_);
  sqlite3_stmt* st = statement(kStoredRoot);
  if (st == nullptr) return std::nullopt;
  bind_text(st, 1, id);
  if (sqlite3_step(st) != SQLITE_ROW || sqlite3_column_type(st, 0) != SQLITE_TEXT) {
    sqlite3_reset(st);
    return std::nullopt;
  }
  const std::string stored = column_text(st, 0);
  // The root was copied out above because a reset invalidates column text. Each path out of this
  // method resets its statement, as one left in mid-step would keep a read transaction open.
  sqlite3_reset(st);
  if (stored != root) return std::nullopt;

  st = statement(kStoredItems);
  if (st == nullptr) return std::nullopt;
  bind_text(st, 1, id);
  std::vector<LibraryItem> items;
  for (;;) {
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    LibraryItem item;
    // Any error or damaged row discards what was read so far, so a partial listing is not taken
    // for the whole one.
    if (rc != SQLITE_ROW || !read_item_row(st, id, item)) {
      sqlite3_reset(st);
      return std::nullopt;
    }
    items.push_back(std::move(item));
  }
  sqlite3_reset(st);
  return items;
}

// For statements without parameters or result rows, hence SQLITE_DONE as the only success.
bool LibraryDb::run_plain(int which) {
  sqlite3_stmt* st = statement(which);
  if (st == nullptr) return false;
  const int rc = sqlite3_step(st);
  sqlite3_reset(st);
  return rc == SQLITE_DONE;
}

bool LibraryDb::run_write(const std::string& source, const LibraryItem& item) {
  sqlite3_stmt* st = statement(kWriteItem);
  if (st == nullptr) return false;
  bind_item(st, source, item);
  const int rc = sqlite3_step(st);
  sqlite3_reset(st);
  return rc == SQLITE_DONE;
}

// Both deletes are needed because the path may be a file or a folder, and once it is gone the disk
// can no longer tell which.
bool LibraryDb::run_remove(const std::string& source, const std::string& path) {
  sqlite3_stmt* st = statement(kRemovePath);
  if (st == nullptr) return false;
  bind_text(st, 1, source);
  bind_text(st, 2, path);
  int rc = sqlite3_step(st);
  sqlite3_reset(st);
  if (rc != SQLITE_DONE) return false;
  st = statement(kRemoveBelow);
  if (st == nullptr) return false;
  // Everything below the path: ids from path + "/" up to, not including, path
  // + "0", the character after "/".
  bind_text(st, 1, source);
  // For "/m/a" the range runs from "/m/a/" to "/m/a0": it takes "/m/a/b.mp4" but neither
  // "/m/a.mp4", since "." sorts before "/", nor "/m/ab".
  bind_text(st, 2, path + "/");
  bind_text(st, 3, path + "0");
  rc = sqlite3_step(st);
  sqlite3_reset(st);
  return rc == SQLITE_DONE;
}

void LibraryDb::report(const char* what) {
  std::fprintf(stderr, "fennlow: library.sqlite: %s failed: %s\n", what, sqlite3_errmsg(db_));
}

bool LibraryDb::replace_source(const std::string& id, const std::string& root, const std::vector<LibraryItem>& items,
                               int64_t scanned_at) {
  std::lock_guard lock(lock_);
  // A failed BEGIN has opened no transaction, so there is nothing to roll back.
  if (!run_plain(kBegin)) {
    report("storing the listing");
    return false;
  }
  bool ok = true;
  // The old rows are cleared first, since INSERT OR REPLACE alone would leave the rows of files
  // that are no longer listed.
  if (sqlite3_stmt* st = statement(kClearSource)) {
    bind_text(st, 1, id);
    ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_reset(st);
  } else {
    ok = false;
  }
  for (size_t i = 0; ok && i < items.size(); ++i) ok = run_write(id, items[i]);
  // The source's row is written in the same transaction as its items, so load_source does not find
  // a new root beside old items.
  if (ok) {
    sqlite3_stmt* st = statement(kWriteSource);
    if (st != nullptr) {
      bind_text(st, 1, id);
      bind_text(st, 2, root);
      sqlite3_bind_int64(st, 3, scanned_at);
      ok = sqlite3_step(st) == SQLITE_DONE;
      sqlite3_reset(st);
    } else {
      ok = false;
    }
  }
  if (ok && run_plain(kCommit)) return true;
  // Reported before the rollback, whose own outcome would replace the error message. The
  // rollback's result is ignored: SQLite may already have rolled back by itself after a severe
  // error.
  report("storing the listing");
  run_plain(kRollback);
  return false;
}

// With no BEGIN around it, the single insert commits by itself.
bool LibraryDb::write_item(const std::string& source, const LibraryItem& item) {
  std::lock_guard lock(lock_);
  if (run_write(source, item)) return true;
  report("writing an item");
  return false;
}

bool LibraryDb::remove_path(const std::string& source, const std::string& path) {
  std::lock_guard lock(lock_);
  if (run_remove(source, path)) return true;
  report("removing items");
  return false;
}

bool LibraryDb::apply_changes(const std::string& source, const std::vector<std::string>& gone,
                              const std::vector<LibraryItem>& written) {
  // Spares an empty change set the lock and a transaction.
  if (gone.empty() && written.empty()) return true;
  std::lock_guard lock(lock_);
  bool ok = run_plain(kBegin);
  // Removals run first, so a path that is both gone and written again ends up with its new row.
  // The other order would delete what was just stored.
  for (size_t i = 0; ok && i < gone.size(); ++i) ok = run_remove(source, gone[i]);
  for (size_t i = 0; ok && i < written.size(); ++i) ok = run_write(source, written[i]);
  if (ok && run_plain(kCommit)) return true;
  report("applying changes");
  // Also reached when BEGIN failed; the rollback then merely fails too, and its answer is not
  // used.
  run_plain(kRollback);
  return false;
}

std::shared_ptr<LibraryDb> open_library_db(const fs::path& cache_dir) {
  (void)create_private_dirs(cache_dir);
  const fs::path path = cache_dir / kLibraryDbName;
  auto first = LibraryDb::open(path);
  if (first.ok()) return std::shared_ptr<LibraryDb>(std::move(first).value());
  // Damaged or unreadable: kept aside for a look, and a fresh index built.
  std::fprintf(stderr, "fennlow: library.sqlite could not be used (%s); it is moved aside and made anew\n",
               first.error().text.c_str());
  std::error_code ec;
  // Replaces an earlier file of that name, so at most one damaged copy is kept. The failed open
  // has already closed its connection by now.
  fs::rename(path, cache_dir / kLibraryDbAsideName, ec);
  if (ec) fs::remove(path, ec);
  // The companion files belong to the old database and are deleted, not kept; a leftover log must
  // not meet the new file made under the same name.
  fs::remove(path.string() + "-wal", ec);
  fs::remove(path.string() + "-shm", ec);
  if (auto db = LibraryDb::open(path); db.ok()) return std::shared_ptr<LibraryDb>(std::move(db).value());
  return nullptr;
}

}  // namespace fennlow
