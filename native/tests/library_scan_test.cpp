/*
 * Checks how media files under a folder are found, listed and kept, at three levels: the walker
 * called directly, a MediaLibrary whose events go to a local recorder, and a harness that takes a
 * source through the whole path. Indexing goes on after source_index returns, so tests wait for
 * the "library-progress" event or page that says complete before they check final contents. Tests
 * with several runs give each MediaLibrary the same data and cache folders, so a later run starts
 * from the rows the earlier one stored.
 */
#include <gtest/gtest.h>

#include <set>

#include "library/scan.h"
#include "library/walk.h"
#include "library/watcher.h"
#include "tests/library_support.h"

using namespace fennlow;
using namespace fennlow::test;
namespace fs = std::filesystem;

namespace {

// Events of a library made directly, outside a harness.
struct Recorded {
  // Guards events: the library's callback may append from another thread while the test waits or
  // counts.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, Json>> events;
  LibraryEmit emit() {
    // The callback keeps a pointer to this object, so a Recorded must outlive the library it is
    // given to. The tests declare it before the MediaLibrary, which is therefore destroyed first.
    return [this](const std::string& e, const Json& p) {
      {
        std::lock_guard lock(m);
        events.emplace_back(e, p);
      }
      // The lock is already released here, so a woken waiter can take it at once.
      cv.notify_all();
    };
  }
  // The payload of the first "library-progress" with complete true.
  Json wait_complete() {
    // The condition is tested before the first sleep, so an event that came earlier is found too.
    // After 60 seconds without one the result is still null, and a caller that compares its
    // "found" with a number fails instead of hanging.
    std::unique_lock lock(m);
    Json found;
    cv.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const auto& [e, p] : events) {
        if (e == "library-progress" && p.value("complete", false)) return found = p, true;
      }
      return false;
    });
    return found;
  }
};

// Copies the ids under the shared lock, since the library may still be changing items while a test
// looks.
std::set<std::string> ids_in(const SourceIndex& index) {
  std::shared_lock lock(index.items_lock);
  std::set<std::string> out;
  for (const auto& item : index.items) out.insert(item.id);
  return out;
}

// A tree with everything a scan must pass over, and seven media files to list.
void make_tree(const fs::path& root) {
  // Besides plain media this holds a text file, dot names, a "~$" name and folders passed over by
  // name (Temp, node_modules, lib.photoslibrary). "locked" is an ordinary folder here and its file
  // is listed; a later test takes its permissions away.
  for (const char* f : {"a.mp4", "b.JPG", "c.mp3", "notes.txt", ".hidden.mp4", "~$temp.mp4", "Trips/2024/beach.jpg",
                        "Trips/2024/sea.mov", "Trips/Beach/2024.mp4", ".secret/x.mp4", "Temp/t.mp4",
                        "node_modules/n.mp4", "lib.photoslibrary/p.jpg", "locked/l.mp4"}) {
    write_bytes(root / f, 10);
  }
  // "loop" leads back to the root, so a walk that followed links would meet the same files again.
  // In the same way link.mp4 would list a.mp4 under a second name.
  fs::create_directory_symlink(".", root / "loop");
  fs::create_directory_symlink("Trips", root / "Trips" / "2024" / "back");
  fs::create_symlink("a.mp4", root / "link.mp4");
  // Names that are not UTF-8: a folder and a file.
  write_bytes(root / "bad\xff" / "inside.mp4");
  write_bytes(root / "bad\xfe.mp4");
  // Builds one chain d1/d2/.../d17. deep16.mp4 lies in the sixteenth folder below the root and is
  // expected in the listing; deep17.mp4 is one folder deeper and is not.
  fs::path deep = root;
  for (int i = 1; i <= 17; ++i) {
    deep /= "d" + std::to_string(i);
    if (i == 16) write_bytes(deep / "deep16.mp4");
    if (i == 17) write_bytes(deep / "deep17.mp4");
  }
}

}  // namespace

TEST(LibraryScan, GeneratedTreeListsOnlyItsMediaFiles) {
  LibraryHarness h;
  TempDir tree;
  make_tree(tree.path());
  add_source(h, "folder-tree", tree.path());

  const Json page = wait_complete(h, "folder-tree", Json{{"sort", "name"}});
  EXPECT_EQ(names_of(page), (std::vector<std::string>{"2024.mp4", "a.mp4", "b.JPG", "beach.jpg", "c.mp3", "deep16.mp4",
                                                      "l.mp4", "sea.mov"}));
  EXPECT_EQ(page["total"], 8);
  EXPECT_TRUE(page["complete"]);
  std::map<std::string, Json> by_name;
  for (const auto& item : page["items"]) by_name[item["name"]] = item;
  EXPECT_EQ(by_name["b.JPG"]["kind"], "photo");
  EXPECT_EQ(by_name["c.mp3"]["kind"], "audio");
  EXPECT_EQ(by_name["sea.mov"]["folder"], "Trips/2024");
  EXPECT_EQ(by_name["deep16.mp4"]["folder"], "d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/d13/d14/d15/d16");
  EXPECT_EQ(by_name["a.mp4"]["id"], (tree.path() / "a.mp4").string());
  EXPECT_EQ(by_name["a.mp4"]["size"], 10);
  EXPECT_EQ(by_name["a.mp4"]["source"], "folder-tree");
  EXPECT_EQ(by_name["a.mp4"]["cloudOnly"], false);
  EXPECT_TRUE(by_name["a.mp4"]["modified"].is_number_integer());
  // A scan measures no duration, and the key is left out of the item instead of being sent as
  // null.
  EXPECT_FALSE(by_name["a.mp4"].contains("duration"));

  // The last event tells the whole count; the rows are stored for the next run.
  const auto events = h.shell.wait_for("library-progress", 1);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (Json{{"sourceId", "folder-tree"}, {"found", 8}, {"complete", true}}));
  // Opens the database file a second time, so the rows checked are those really written and not
  // the index in memory.
  auto db = LibraryDb::open(h.state->cache_dir / "library.sqlite");
  ASSERT_TRUE(db.ok());
  auto rows = db.value()->load_source("folder-tree", tree.path().string());
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 8u);
}

TEST(LibraryScan, EmptyFolderSendsOneFinalEventAndStoresTheSource) {
  LibraryHarness h;
  TempDir tree;
  add_source(h, "folder-empty", tree.path());
  const Json page = wait_complete(h, "folder-empty");
  EXPECT_EQ(page, (Json{{"items", Json::array()}, {"total", 0}, {"complete", true}}));
  // Comparing the whole list also proves that no progress event with complete false came before
  // the final one.
  EXPECT_EQ(h.shell.wait_for("library-progress", 1),
            (std::vector<Json>{Json{{"sourceId", "folder-empty"}, {"found", 0}, {"complete", true}}}));
  auto db = LibraryDb::open(h.state->cache_dir / "library.sqlite");
  ASSERT_TRUE(db.ok());
  auto rows = db.value()->load_source("folder-empty", tree.path().string());
  // A value holding no rows is not the same as no value: the source was stored, and it is empty.
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
}

TEST(LibraryScan, WalkOrderAndBatches) {
  TempDir tree;
  for (const char* f : {"B/1.mp4", "a/2.mp4", "C/3.mp4", "Temp/4.mp4"}) write_bytes(tree / f);
  for (int i = 0; i < 1200; ++i) write_bytes(tree / ("r" + std::to_string(i) + ".png"));
  LibraryWalker w = new_library_walker(tree.path().string());
  std::vector<WalkEntry> out;
  // The root's 1,200 files come in one batch: a batch never splits a folder.
  EXPECT_FALSE(walk_library_batch(w, 500, out));
  EXPECT_EQ(out.size(), 1200u);
  out.clear();
  // False means folders are still waiting, true that the walk is over. Calls append to out, so
  // after the loop it holds the entries of all the remaining folders.
  while (!walk_library_batch(w, 1, out)) {
  }
  std::vector<std::string> folders;
  for (const auto& e : out) folders.push_back(e.folder);
  // Folders come in byte order, where capitals precede small letters: B, C, then a. Temp is passed
  // over by name, and that does not count as incomplete below.
  EXPECT_EQ(folders, (std::vector<std::string>{"B", "C", "a"}));
  EXPECT_FALSE(w.incomplete);
}

TEST(LibraryScan, LimitsMarkTheWalkIncomplete) {
  TempDir tree;
  for (int i = 0; i < 5; ++i) write_bytes(tree / ("f" + std::to_string(i) + ".mp4"));
  for (int i = 0; i < 3; ++i) fs::create_directories(tree / ("s" + std::to_string(i)));
  {
    // At most 3 files: the third of five ends the walk in the first call, although the subfolders
    // were never opened.
    LibraryWalker w = new_library_walker(tree.path().string(), WalkLimits{16, 3, 100});
    std::vector<WalkEntry> out;
    EXPECT_TRUE(walk_library_batch(w, 500, out));
    EXPECT_EQ(out.size(), 3u);
    EXPECT_TRUE(w.incomplete);
  }
  {
    // At most 2 folders: the three subfolders alone exceed that, so some stay unread. The root's
    // five files are all listed, yet the walk must still call itself incomplete.
    LibraryWalker w = new_library_walker(tree.path().string(), WalkLimits{16, 100, 2});
    std::vector<WalkEntry> out;
    while (!walk_library_batch(w, 500, out)) {
    }
    EXPECT_EQ(out.size(), 5u);
    EXPECT_TRUE(w.incomplete);
  }
}

TEST(LibraryScan, UnlistedFolderKeepsItsItemsAndAFullScanPrunes) {
  TempHome home;
  TempDir tree;
  make_tree(tree.path());
  // All three runs below share these folders, so each one finds the rows of the run before it.
  const LibraryFolders folders{home.path() / "data", home.path() / "cache"};
  ASSERT_TRUE(write_custom_folders(folders.data_dir, {CustomFolder{"folder-t", "t", tree.path().string()}}).ok());
  const std::string locked_item = (tree.path() / "locked" / "l.mp4").string();
  const std::string a_item = (tree.path() / "a.mp4").string();
  {
    Recorded rec;
    MediaLibrary library(rec.emit());
    auto index = source_index(library, folders, "folder-t");
    ASSERT_TRUE(index.ok());
    EXPECT_EQ(rec.wait_complete()["found"], 8);
  }
  // The next run: a.mp4 deleted, and the folder of l.mp4 cannot be listed. The
  // stored rows are listed at once, and nothing is pruned.
  fs::remove(tree / "a.mp4");
  fs::permissions(tree / "locked", fs::perms::none);
  {
    NoPermissionOverride no_override;
    Recorded rec;
    MediaLibrary library(rec.emit());
    auto index = source_index(library, folders, "folder-t");
    ASSERT_TRUE(index.ok());
    // The stored rows make the index ready by the time source_index returns, without waiting for
    // the new walk.
    EXPECT_TRUE(index.value()->ready);
    // Still 8, with the deleted a.mp4 among them: a walk that could not list every folder cannot
    // tell a deleted file from one it did not see, so it removes neither.
    EXPECT_EQ(rec.wait_complete()["found"], 8);
    const auto ids = ids_in(*index.value());
    EXPECT_TRUE(ids.count(locked_item));
    EXPECT_TRUE(ids.count(a_item));
  }
  // With the folder readable again the walk is complete, so a missing file now counts as deleted:
  // 8 less a.mp4 leaves 7.
  fs::permissions(tree / "locked", fs::perms::owner_all);
  {
    Recorded rec;
    MediaLibrary library(rec.emit());
    auto index = source_index(library, folders, "folder-t");
    ASSERT_TRUE(index.ok());
    EXPECT_EQ(rec.wait_complete()["found"], 7);
    EXPECT_FALSE(ids_in(*index.value()).count(a_item));
  }
}

TEST(LibraryScan, RescanKeepsDetailsOfUnchangedFilesOnly) {
  TempHome home;
  TempDir tree;
  write_bytes(tree / "same.mp4", 5);
  write_bytes(tree / "changed.mp4", 5);
  const LibraryFolders folders{home.path() / "data", home.path() / "cache"};
  ASSERT_TRUE(write_custom_folders(folders.data_dir, {CustomFolder{"folder-t", "t", tree.path().string()}}).ok());
  {
    Recorded rec;
    MediaLibrary library(rec.emit());
    auto index = source_index(library, folders, "folder-t").value();
    rec.wait_complete();
    for (const char* name : {"same.mp4", "changed.mp4"}) {
      const std::string id = (tree / name).string();
      {
        // Sets details by hand in the index, as if the files had been measured. upsert_item then
        // stores the row, which is how the second library below gets to see them.
        std::unique_lock lock(index->items_lock);
        auto& item = index->items[index->positions.at(id)];
        item.duration = 2.5;
        item.width = 640;
        item.height = 360;
      }
      upsert_item(*index, id);
    }
  }
  // The size goes from 5 to 9 bytes, so the change shows even if both writes fall within the same
  // timestamp.
  write_bytes(tree / "changed.mp4", 9);
  Recorded rec;
  MediaLibrary library(rec.emit());
  auto index = source_index(library, folders, "folder-t").value();
  rec.wait_complete();
  auto same = get_item(*index, (tree / "same.mp4").string());
  auto changed = get_item(*index, (tree / "changed.mp4").string());
  ASSERT_TRUE(same && changed);
  EXPECT_EQ(same->duration, 2.5);
  EXPECT_EQ(same->width, 640u);
  // The details belonged to the old content, so they are dropped while the size is the new one.
  EXPECT_FALSE(changed->duration);
  EXPECT_FALSE(changed->width);
  EXPECT_EQ(changed->size, 9u);
}

TEST(LibraryScan, SameNewSourceFromTwoCallsIsOneIndex) {
  TempHome home;
  TempDir tree;
  write_bytes(tree / "x.mp4");
  const LibraryFolders folders{home.path() / "data", home.path() / "cache"};
  ASSERT_TRUE(write_custom_folders(folders.data_dir, {CustomFolder{"folder-t", "t", tree.path().string()}}).ok());
  Recorded rec;
  MediaLibrary library(rec.emit());
  // Both threads ask for a source that has no index yet. Equal pointers show they share one, and
  // the single final event counted below shows it was scanned once.
  std::shared_ptr<SourceIndex> a, b;
  std::thread t1([&] { a = source_index(library, folders, "folder-t").value(); });
  std::thread t2([&] { b = source_index(library, folders, "folder-t").value(); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, b);
  rec.wait_complete();
  std::lock_guard lock(rec.m);
  int finals = 0;
  for (const auto& [e, p] : rec.events) finals += e == "library-progress" && p["complete"] == true;
  EXPECT_EQ(finals, 1);
}

TEST(LibraryScan, SystemTimes) {
  struct Case {
    int64_t sec;
    uint32_t nsec;
    std::optional<int64_t> ms;
  };
  // Nanoseconds are cut to whole milliseconds, not rounded: 1,900,000 ns gives 1, and 1 s with
  // 999,999,999 ns gives 1999. A time before 1970 gives no value at all.
  for (const Case& c : {Case{0, 0, 0}, Case{-1, 0, std::nullopt}, Case{0, 1900000, 1}, Case{1, 999999999, 1999}}) {
    struct statx_timestamp t {};
    t.tv_sec = c.sec;
    t.tv_nsec = c.nsec;
    EXPECT_EQ(system_time_ms(t), c.ms) << c.sec << "." << c.nsec;
  }
}

// A folder swapped for a link after the walk listed it (its subfolders already
// waiting) leads nowhere: they are opened from the folder's own descriptor,
// never by a path that now runs through the link.
TEST(LibraryScan, AFolderSwappedForALinkMidWalkLeadsNowhere) {
  TempDir tree;
  TempDir outside;
  write_bytes(tree / "x.mp4");
  write_bytes(tree / "a" / "y.mp4");
  write_bytes(tree / "a" / "b" / "z.mp4");
  write_bytes(outside / "b" / "secret.mp4");
  write_bytes(outside / "b" / "c" / "deeper.mp4");

  LibraryWalker w = new_library_walker(tree.path().string());
  std::vector<WalkEntry> out;
  ASSERT_FALSE(walk_library_batch(w, 1, out));  // the root: x.mp4, and a waits
  ASSERT_FALSE(walk_library_batch(w, 1, out));  // a: y.mp4, and a/b waits
  fs::remove_all(tree / "a");
  // The outside folder has a "b" as well, so opening a/b by its path would succeed now and list
  // secret.mp4 and deeper.mp4.
  fs::create_directory_symlink(outside.path(), tree / "a");
  while (!walk_library_batch(w, 1, out)) {
  }
  std::vector<std::string> names;
  for (const auto& e : out) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"x.mp4", "y.mp4"}));
  EXPECT_TRUE(w.incomplete);  // a/b could not be opened

  // The watcher likewise: a changed path below the link reads as gone and
  // nothing behind the link is listed.
  auto index = make_source_index("s", tree.path(), {}, nullptr, true);
  // All three paths lie at or below the link, so nothing is listed and the answer is false.
  EXPECT_FALSE(apply_change_set(
      *index, {(tree / "a" / "b" / "secret.mp4").string(), (tree / "a" / "b").string(), (tree / "a").string()}));
  EXPECT_EQ(index_item_count(*index), 0u);
  // A folder that appears below a real folder is walked from descriptors too.
  fs::create_directories(tree / "real");
  fs::create_directory_symlink(outside.path() / "b", tree / "real" / "link");
  write_bytes(tree / "real" / "in.mp4");
  // One call names both a real folder and a path behind a link inside it. Only in.mp4 may come of
  // it.
  EXPECT_TRUE(apply_change_set(*index, {(tree / "real").string(), (tree / "real" / "link" / "secret.mp4").string()}));
  std::vector<std::string> listed;
  for (const auto& i : index->items) listed.push_back(i.name);
  EXPECT_EQ(listed, (std::vector<std::string>{"in.mp4"}));
}
