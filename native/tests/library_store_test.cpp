/*
 * Checks the SQLite file that keeps scanned items between runs: what is stored, when rows are
 * refused, and how an old or damaged file is handled. Version and damage are dealt with while the
 * file is being opened, so the usual pattern is to fill it, alter it through a separate connection
 * or as raw bytes, and open it again. load_source gives no value when the stored rows cannot be
 * used, which differs from an empty list. Two tests go further and run real scans, one in the
 * harness and one in a host process that gets killed.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "library/store.h"
#include "tests/host_process.h"
#include "tests/library_support.h"

using namespace fennlow;
using namespace fennlow::test;
namespace fs = std::filesystem;

namespace {

// Runs SQL on the file with a connection of its own.
void exec(const fs::path& db, const std::string& sql) {
  // A failed ASSERT here leaves only this helper; the calling test goes on.
  sqlite3* c = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(c, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(c);
}

// Returns -1 when the statement cannot be prepared or has no row, so a missing table does not pass
// for a count of 0.
int64_t scalar(const fs::path& db, const std::string& sql) {
  sqlite3* c = nullptr;
  sqlite3_open(db.c_str(), &c);
  sqlite3_stmt* st = nullptr;
  int64_t v = -1;
  if (sqlite3_prepare_v2(c, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    v = sqlite3_column_int64(st, 0);
  }
  // The statement has to be finalized first, or sqlite3_close refuses to close the connection.
  // Finalizing a null statement does nothing.
  sqlite3_finalize(st);
  sqlite3_close(c);
  return v;
}

// Uses values at the edges: a negative time and the largest width, 4294967295, which does not fit
// a signed 32-bit integer. Height and created stay unset.
LibraryItem row(const std::string& id) {
  LibraryItem i;
  i.id = id;
  i.name = fs::path(id).filename().string();
  i.kind = ItemKind::Photo;
  i.size = 10;
  i.modified = -5;
  i.duration = 1.5;
  i.width = 4294967295u;
  return i;
}

}  // namespace

TEST(LibraryStore, FreshFileAndVersions) {
  TempDir dir;
  const fs::path file = dir / "library.sqlite";
  {
    auto db = open_library_db(dir.path());
    ASSERT_TRUE(db);
    EXPECT_TRUE(db->replace_source("s", "/root", {row("/root/a.png")}, 42));
  }
  EXPECT_EQ(scalar(file, "PRAGMA user_version"), kLibrarySchemaVersion);
  EXPECT_EQ(scalar(file, "SELECT scanned_at FROM sources WHERE id = 's'"), 42);
  {
    auto rows = open_library_db(dir.path())->load_source("s", "/root");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    const LibraryItem& r = rows->front();
    // row() leaves source empty, so this value was filled in by the load.
    EXPECT_EQ(r.source, "s");
    EXPECT_EQ(r.kind, ItemKind::Photo);
    EXPECT_EQ(r.modified, -5);
    EXPECT_EQ(r.duration, 1.5);
    EXPECT_EQ(r.width, 4294967295u);
    // Unset fields come back unset, not as 0.
    EXPECT_FALSE(r.height);
    EXPECT_FALSE(r.created);
    // Another root: the rows are not this source's any more.
    EXPECT_FALSE(open_library_db(dir.path())->load_source("s", "/moved"));
  }
  // Neither number leads to an upgrade: the rows are dropped and the file gets the current version
  // again.
  for (int version : {0, 4}) {
    exec(file, "PRAGMA user_version = " + std::to_string(version));
    auto db = open_library_db(dir.path());
    ASSERT_TRUE(db);
    EXPECT_FALSE(db->load_source("s", "/root"));
    EXPECT_EQ(scalar(file, "PRAGMA user_version"), kLibrarySchemaVersion);
    EXPECT_EQ(scalar(file, "SELECT count(*) FROM items"), 0);
    // Puts a row back, so the next version in the loop has something to lose.
    db->replace_source("s", "/root", {row("/root/a.png")}, 1);
  }
}

// A file of an earlier version keeps its rows, but the videos' lengths an older probe measured (from
// the container's start, or the picture alone without the sound past it) are forgotten, to be measured again.
TEST(LibraryStore, EarlierVersionsForgetTheLengthsOfVideos) {
  for (const int earlier : {1, 2}) {
    TempDir dir;
    const fs::path file = dir / "library.sqlite";
    LibraryItem video = row("/root/later.mkv");
    video.kind = ItemKind::Video;
    video.duration = 9.0;
    video.height = 360;
    ASSERT_TRUE(open_library_db(dir.path())->replace_source("s", "/root", {row("/root/a.png"), video}, 42));
    // The file was written by the current code and only its number is lowered, so the number alone
    // decides on the upgrade.
    exec(file, "PRAGMA user_version = " + std::to_string(earlier));
    auto rows = open_library_db(dir.path())->load_source("s", "/root");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    for (const LibraryItem& r : *rows) {
      if (r.kind == ItemKind::Video) {
        // Width and height are forgotten along with the length, while the photo below keeps its
        // values, its duration included.
        EXPECT_FALSE(r.duration || r.width || r.height) << r.id;
      } else {
        EXPECT_EQ(r.duration, 1.5) << r.id;
        EXPECT_EQ(r.width, 4294967295u) << r.id;
      }
    }
    EXPECT_EQ(scalar(file, "PRAGMA user_version"), kLibrarySchemaVersion);
    // The source keeps its scan time, so the upgrade did not rebuild the file.
    EXPECT_EQ(scalar(file, "SELECT scanned_at FROM sources WHERE id = 's'"), 42);
  }
}

TEST(LibraryStore, RowsAreReadStrictly) {
  TempDir dir;
  const fs::path file = dir / "library.sqlite";
  ASSERT_TRUE(open_library_db(dir.path())->replace_source("s", "/r", {row("/r/a.png")}, 1));
  // Odd numbers in these two columns are tolerated: an unknown kind reads as a video, and any
  // nonzero flag such as 5 as true.
  exec(file, "UPDATE items SET kind = 7, cloud_only = 5");
  auto rows = open_library_db(dir.path())->load_source("s", "/r");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->front().kind, ItemKind::Video);
  EXPECT_TRUE(rows->front().cloud_only);
  // -1 and 4294967296 lie just outside what a 32-bit unsigned width can hold; the other two are
  // text and a blob in place of numbers. One such value makes the load of the whole source fail.
  for (const char* bad : {"UPDATE items SET width = -1", "UPDATE items SET width = 4294967296",
                          "UPDATE items SET size = 'ten'", "UPDATE items SET duration = x'00'"}) {
    // Stores a good row again, since the one before was spoiled by the previous round.
    ASSERT_TRUE(open_library_db(dir.path())->replace_source("s", "/r", {row("/r/a.png")}, 1));
    exec(file, bad);
    EXPECT_FALSE(open_library_db(dir.path())->load_source("s", "/r")) << bad;
  }
}

TEST(LibraryStore, PathRemovalStopsAtComponents) {
  TempDir dir;
  auto db = open_library_db(dir.path());
  // In byte order "/" stands between the space and "0", so "/r/a b.png" and "/r/a0.png" sort on
  // either side of what lies below /r/a. Only /r/a itself and /r/a/x.png may go.
  ASSERT_TRUE(db->replace_source("s", "/r", {row("/r/a/x.png"), row("/r/a b.png"), row("/r/a"), row("/r/a0.png")}, 1));
  db->remove_path("s", "/r/a");
  std::vector<std::string> left;
  const auto rows = db->load_source("s", "/r");
  ASSERT_TRUE(rows);
  for (const auto& r : *rows) left.push_back(r.id);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"/r/a b.png", "/r/a0.png"}));
}

TEST(LibraryStore, DamagedFileIsMovedAsideAndRebuilt) {
  LibraryHarness h;
  TempDir tree;
  write_bytes(tree / "clip.mp4");
  add_source(h, "folder-d", tree.path());
  const fs::path file = h.state->cache_dir / "library.sqlite";
  // These bytes are no SQLite header, and the log file beside them is junk too. The scan must
  // still complete, in a new file.
  write_text(file, std::string(8192, 'J'));
  write_text(file.string() + "-wal", "junk");
  EXPECT_EQ(wait_complete(h, "folder-d")["total"], 1);
  // The old file is kept under another name with its bytes unchanged.
  EXPECT_EQ(read_text(h.state->cache_dir / "library.sqlite.damaged"), std::string(8192, 'J'));
  EXPECT_EQ(scalar(file, "SELECT count(*) FROM items WHERE source = 'folder-d'"), 1);
  EXPECT_EQ(scalar(file, "PRAGMA user_version"), kLibrarySchemaVersion);
}

TEST(LibraryStore, KilledDuringAScanTheNextStartCompletes) {
  TempDir home;
  const fs::path tree = home.path() / "tree";
  // 40 folders of 500 files make 20,000, enough for the first query to be answered while the scan
  // still runs.
  for (int d = 0; d < 40; ++d) {
    for (int f = 0; f < 500; ++f) write_bytes(tree / ("d" + std::to_string(d)) / ("f" + std::to_string(f) + ".jpg"));
  }
  const fs::path data = home.path() / "data" / "com.tolvdevelopers.fennlow";
  ASSERT_TRUE(write_custom_folders(data, {CustomFolder{"folder-k", "tree", tree.string()}}).ok());
  const std::string body = R"({"sourceId":"folder-k","query":{}})";
  {
    HostProcess host(home.path());
    ASSERT_TRUE(host.ready());
    HttpReply first = host.call("library_query", body);
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(Json::parse(first.body)["complete"], false);
    // SIGKILL cannot be caught, so the process gets no chance to finish or tidy up its database.
    host.stop(SIGKILL);
  }
  HostProcess host(home.path());
  ASSERT_TRUE(host.ready());
  Json page;
  // Asks up to 600 times, 50 ms apart, so about 30 seconds plus the time of the calls.
  for (int i = 0; i < 600; ++i) {
    page = Json::parse(host.call("library_query", body).body);
    if (page["complete"] == true) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(page["complete"], true);
  EXPECT_EQ(page["total"], 20000);
  // The index opens and lists at once on the run after.
  host.stop(SIGTERM);
  HostProcess again(home.path());
  ASSERT_TRUE(again.ready());
  // There is no loop this time: the first answer must already be complete, from the stored rows.
  page = Json::parse(again.call("library_query", body).body);
  EXPECT_EQ(page["complete"], true);
  EXPECT_EQ(page["total"], 20000);
}

// A file whose header and first pages are sound but a deeper page is damaged
// opens and reads, then fails every write: it is checked whole at start.
TEST(LibraryStore, ADamagedPageIsFoundAtStart) {
  TempDir dir;
  const fs::path file = dir / "library.sqlite";
  {
    auto db = open_library_db(dir.path());
    std::vector<LibraryItem> rows;
    // 3000 rows make the file longer than the 20 pages required below, so page 15 exists.
    for (int i = 0; i < 3000; ++i) rows.push_back(row("/r/clip" + std::to_string(i) + ".png"));
    ASSERT_TRUE(db->replace_source("s", "/r", rows, 1));
  }
  // Moves what is in the write-ahead log into the main file. A page still in the log would be read
  // from there and hide the damage.
  exec(file, "PRAGMA wal_checkpoint(TRUNCATE)");
  const int64_t page_size = scalar(file, "PRAGMA page_size");
  ASSERT_GT(fs::file_size(file), static_cast<uintmax_t>(page_size * 20));
  {
    // Page 15 holds items rows; its bytes become noise.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    // SQLite counts pages from 1, so page 15 starts after 14 pages: at byte 57,344 if a page has
    // 4,096 bytes.
    f.seekp(page_size * 14);
    const std::string noise(static_cast<size_t>(page_size), '\x5a');
    f.write(noise.data(), static_cast<std::streamsize>(noise.size()));
  }
  auto db = open_library_db(dir.path());
  ASSERT_TRUE(db);
  EXPECT_TRUE(fs::exists(dir / "library.sqlite.damaged"));
  // The rebuilt file knows nothing of the source until it is stored again; the writes below show
  // that it accepts changes.
  EXPECT_FALSE(db->load_source("s", "/r"));
  EXPECT_TRUE(db->write_item("s", row("/r/new.png")));
  EXPECT_TRUE(db->replace_source("s", "/r", {row("/r/a.png")}, 2));
  EXPECT_EQ(db->load_source("s", "/r")->size(), 1u);
}

// A write that fails is said on the error output and answered, not dropped silently.
TEST(LibraryStore, FailedWritesAreReported) {
  TempDir dir;
  auto db = open_library_db(dir.path());
  ASSERT_TRUE(db->replace_source("s", "/r", {row("/r/a.png")}, 1));
  // Another program holds the file's write lock past the busy time.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "library.sqlite").c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, without writing anything.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  testing::internal::CaptureStderr();
  // The change set removes one row and adds another, so a half-applied one would show below.
  EXPECT_FALSE(db->apply_changes("s", {"/r/a.png"}, {row("/r/b.png")}));
  const std::string said = testing::internal::GetCapturedStderr();
  // Gives the lock back, so the same change set can succeed at the end.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_NE(said.find("library.sqlite: applying changes failed: database is locked"), std::string::npos) << said;
  // Nothing of the failed change set was kept; the next one goes through.
  EXPECT_EQ(db->load_source("s", "/r")->front().id, "/r/a.png");
  EXPECT_TRUE(db->apply_changes("s", {"/r/a.png"}, {row("/r/b.png")}));
  EXPECT_EQ(db->load_source("s", "/r")->front().id, "/r/b.png");
}
