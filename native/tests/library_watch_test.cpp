#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "library/watcher.h"
#include "tests/library_support.h"

using namespace fennlow;
using namespace fennlow::test;
namespace fs = std::filesystem;

namespace {

// A watched source with its first scan done.
struct Watched {
  Watched() {
    for (int i = 0; i < 3; ++i) write_bytes(tree / ("old" + std::to_string(i) + ".mp4"));
    add_source(h, "folder-w", tree.path());
    EXPECT_TRUE(wait_complete(h, "folder-w")["complete"]);
    // The watch starts right after the final event; give it its moment.
    auto index = h.states.get<MediaLibrary>()->sources.at("folder-w");
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(index->watch_lock);
        if (index->watch) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Waits for the next "library-changed" after `seen` of them.
  bool changed(size_t& seen) {
    auto events = h.shell.wait_for("library-changed", seen + 1);
    if (events.size() <= seen) return false;
    for (size_t i = seen; i < events.size(); ++i) EXPECT_EQ(events[i], "folder-w");
    seen = events.size();
    return true;
  }
  std::vector<std::string> names() { return names_of(query(h, "folder-w", Json{{"sort", "name"}, {"limit", 500}})); }

  LibraryHarness h;
  TempDir tree;
};

// Runs the watch thread's body over a closed channel; answers the "library-changed" payloads.
std::vector<Json> run_watch_thread(const std::shared_ptr<PathChannel>& channel,
                                   const std::shared_ptr<SourceIndex>& index) {
  auto context = std::make_shared<LibraryContext>();
  std::vector<Json> events;
  context->emit = [&](const std::string& e, const Json& p) {
    if (e == "library-changed") events.push_back(p);
  };
  apply_watch_events(channel, context, index);
  return events;
}

}  // namespace

TEST(LibraryWatch, AddedRenamedAndRemovedFilesReachTheIndex) {
  Watched w;
  size_t seen = 0;
  const auto t0 = std::chrono::steady_clock::now();
  write_bytes(w.tree / "new.mp4", 7);
  ASSERT_TRUE(w.changed(seen));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(w.names(), (std::vector<std::string>{"new.mp4", "old0.mp4", "old1.mp4", "old2.mp4"}));

  fs::rename(w.tree / "new.mp4", w.tree / "renamed.mp4");
  ASSERT_TRUE(w.changed(seen));
  EXPECT_EQ(w.names(), (std::vector<std::string>{"old0.mp4", "old1.mp4", "old2.mp4", "renamed.mp4"}));

  // A picture renamed to text leaves the listing and adds nothing.
  fs::rename(w.tree / "old0.mp4", w.tree / "old0.txt");
  ASSERT_TRUE(w.changed(seen));
  EXPECT_EQ(w.names(), (std::vector<std::string>{"old1.mp4", "old2.mp4", "renamed.mp4"}));

  // Rewritten in place with another size: listed with the new size.
  write_bytes(w.tree / "old1.mp4", 99);
  ASSERT_TRUE(w.changed(seen));
  const Json page = query(w.h, "folder-w", Json{{"search", "old1"}});
  EXPECT_EQ(page["items"][0]["size"], 99);

  // The database follows without a rescan.
  auto db = LibraryDb::open(w.h.state->cache_dir / "library.sqlite");
  ASSERT_TRUE(db.ok());
  auto rows = db.value()->load_source("folder-w", w.tree.path().string());
  ASSERT_TRUE(rows);
  std::set<std::string> stored;
  for (const auto& r : *rows) stored.insert(r.name);
  EXPECT_EQ(stored, (std::set<std::string>{"old1.mp4", "old2.mp4", "renamed.mp4"}));
}

TEST(LibraryWatch, FoldersMovedInAndDeleted) {
  Watched w;
  size_t seen = 0;
  TempDir outside;
  for (int i = 0; i < 300; ++i) write_bytes(outside / "a" / ("f" + std::to_string(i) + ".jpg"));
  write_bytes(outside / "a" / "sub" / "deep.mp4");
  write_bytes(w.tree / "a b.mp4");
  ASSERT_TRUE(w.changed(seen));
  // A folder moved in is walked with the scan's rules, and watched from then on.
  fs::rename(outside / "a", w.tree / "a");
  ASSERT_TRUE(w.changed(seen));
  EXPECT_EQ(query(w.h, "folder-w", Json{{"folder", "a"}})["total"], 301);
  EXPECT_EQ(query(w.h, "folder-w", Json{{"folder", "a/sub"}})["items"][0]["name"], "deep.mp4");
  write_bytes(w.tree / "a" / "sub" / "later.mp4");
  ASSERT_TRUE(w.changed(seen));
  EXPECT_EQ(query(w.h, "folder-w", Json{{"folder", "a/sub"}})["total"], 2);

  // Deleting it removes everything below it in one change, and only that:
  // "a b.mp4" stays.
  fs::remove_all(w.tree / "a");
  ASSERT_TRUE(w.changed(seen));
  EXPECT_EQ(w.names(), (std::vector<std::string>{"a b.mp4", "old0.mp4", "old1.mp4", "old2.mp4"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(w.h.shell.taken("library-changed").size(), seen);
  auto rows =
      LibraryDb::open(w.h.state->cache_dir / "library.sqlite").value()->load_source("folder-w", w.tree.path().string());
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 4u);
}

TEST(LibraryWatch, SkippedPlacesAreIgnored) {
  Watched w;
  size_t seen = 0;
  fs::create_directories(w.tree / "Temp");
  fs::create_directories(w.tree / ".cache");
  write_bytes(w.tree / "Temp" / "t.mp4");
  write_bytes(w.tree / ".cache" / "c.mp4");
  write_bytes(w.tree / ".hidden.mp4");
  write_bytes(w.tree / "~$lock.mp4");
  write_bytes(w.tree / "notes.txt");
  // Nothing of these changes the listing, so no event: the next one is for the marker.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  write_bytes(w.tree / "marker.mp4");
  ASSERT_TRUE(w.changed(seen));
  EXPECT_EQ(seen, 1u);
  EXPECT_EQ(w.names(), (std::vector<std::string>{"marker.mp4", "old0.mp4", "old1.mp4", "old2.mp4"}));
}

TEST(LibraryWatch, RemovedSourceStopsWatching) {
  Watched w;
  ASSERT_FALSE(w.h.call("library_remove_folder", Json{{"id", "folder-w"}}).is_error());
  EXPECT_EQ(w.h.states.get<MediaLibrary>()->sources.count("folder-w"), 0u);
  write_bytes(w.tree / "late.mp4");
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_TRUE(w.h.shell.taken("library-changed").empty());
}

TEST(LibraryWatch, ChangeSetRemovesByWholeComponents) {
  TempDir tree;
  for (const char* f : {"a/x.mp4", "a b.mp4", "keep.mp4"}) write_bytes(tree / f);
  std::vector<LibraryItem> items;
  for (const char* f : {"a/x.mp4", "a b.mp4", "keep.mp4", "a/gone.mp4"}) {
    LibraryItem i;
    i.id = (tree / f).string();
    i.name = fs::path(f).filename().string();
    i.size = 1;
    items.push_back(i);
  }
  auto index = make_source_index("s", tree.path(), items, nullptr, true);
  fs::remove_all(tree / "a");
  // Repeated paths, paths outside the root and in skipped places are harmless.
  EXPECT_TRUE(apply_change_set(
      *index, {(tree / "a").string(), (tree / "a").string(), "/elsewhere/a.mp4", (tree / "Temp" / "x.mp4").string()}));
  std::vector<std::string> left;
  for (const auto& i : index->items) left.push_back(i.name);
  EXPECT_EQ(left, (std::vector<std::string>{"a b.mp4", "keep.mp4"}));
  EXPECT_EQ(index->positions.size(), 2u);
  EXPECT_FALSE(apply_change_set(*index, {(tree / "missing.mp4").string()}));
}

TEST(LibraryWatch, ABurstIsAppliedInCappedChangeSets) {
  TempDir tree;
  auto index = make_source_index("s", tree.path(), {}, nullptr, true);
  auto channel = std::make_shared<PathChannel>();
  for (int i = 0; i < 20000; ++i) {
    const fs::path p = tree / ("n" + std::to_string(i) + ".mp4");
    write_bytes(p);
    channel->push(p.string());
  }
  channel->close();
  const std::vector<Json> events = run_watch_thread(channel, index);
  EXPECT_EQ(events, (std::vector<Json>{"s", "s"}));
  EXPECT_EQ(index_item_count(*index), 20000u);
}

// A change set removes all its gone paths in one pass over the index and one
// transaction: emptying a folder of thousands of files in a large library takes
// a moment, not one whole-index pass per file.
TEST(LibraryWatch, RemovalsOfAChangeSetAreOnePass) {
  TempDir tree;
  TempDir cache;
  const size_t total = 60000;
  std::vector<LibraryItem> items;
  items.reserve(total);
  for (size_t i = 0; i < total; ++i) {
    LibraryItem item;
    item.id = (tree / ("d" + std::to_string(i % 10)) / ("f" + std::to_string(i) + ".mp4")).string();
    item.name = fs::path(item.id).filename().string();
    item.folder = "d" + std::to_string(i % 10);
    item.size = 1;
    items.push_back(item);
  }
  auto db = open_library_db(cache.path());
  ASSERT_TRUE(db->replace_source("s", tree.path().string(), items, 1));
  auto index = make_source_index("s", tree.path(), items, db, true);
  // None of the files is there: 6,000 single files and one whole folder (6,000 more) are gone.
  std::vector<std::string> gone;
  for (size_t i = 1; i < total; i += 10) gone.push_back(items[i].id);
  gone.resize(6000);
  gone.push_back((tree / "d2").string());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(apply_change_set(*index, gone));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(5)) << std::chrono::duration<double>(took).count() << " s";

  EXPECT_EQ(index_item_count(*index), total - 12000);
  EXPECT_EQ(index->positions.size(), total - 12000);
  EXPECT_FALSE(get_item(*index, items[1].id));
  EXPECT_FALSE(get_item(*index, items[2].id));
  EXPECT_TRUE(get_item(*index, items[3].id));
  EXPECT_EQ(index->positions.at(items[3].id), 1u);
  auto rows = db->load_source("s", tree.path().string());
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), total - 12000);
}

// Measures the settling of a large churn (run by hand with
// --gtest_also_run_disabled_tests; FENNLOW_CHURN_FILES sets the count).
TEST(LibraryWatch, DISABLED_ChurnSettles) {
  const char* count_text = std::getenv("FENNLOW_CHURN_FILES");
  const size_t count = count_text != nullptr ? std::stoul(count_text) : 75000;
  Watched w;
  size_t seen = 0;
  auto listed = [&] { return query(w.h, "folder-w", Json{{"limit", 1}})["total"].get<size_t>(); };
  auto wait_for_total = [&](size_t want) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(900);
    while (listed() != want && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return listed() == want;
  };
  const auto t0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < count; ++i) {
    write_bytes(w.tree / "churn" / ("d" + std::to_string(i / 1000)) / ("f" + std::to_string(i) + ".mp4"));
  }
  ASSERT_TRUE(wait_for_total(count + 3));
  const double created = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  (void)w.changed(seen);
  seen = w.h.shell.taken("library-changed").size();
  const auto t1 = std::chrono::steady_clock::now();
  fs::remove_all(w.tree / "churn");
  ASSERT_TRUE(wait_for_total(3));
  ASSERT_TRUE(w.changed(seen));
  const double removed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
  std::printf("churn of %zu files: created and listed in %.2f s, removed and settled in %.2f s (%.2fx)\n", count,
              created, removed, removed / created);
  EXPECT_LT(removed, 2 * created);
}

// When the system lost changes, the watch thread walks the source again: what
// went meanwhile leaves the listing, what came is listed, with one event.
TEST(LibraryWatch, LostChangesWalkTheSourceAgain) {
  TempDir tree;
  write_bytes(tree / "kept.mp4");
  write_bytes(tree / "new" / "came.mp4");
  std::vector<LibraryItem> items;
  for (const char* f : {"kept.mp4", "went.mp4", "old/went too.mp4"}) {
    LibraryItem i;
    i.id = (tree / f).string();
    i.name = fs::path(f).filename().string();
    i.size = 1;
    items.push_back(i);
  }
  TempDir cache;
  auto db = open_library_db(cache.path());
  auto index = make_source_index("s", tree.path(), items, db, true);
  auto channel = std::make_shared<PathChannel>();
  channel->push((tree / "kept.mp4").string());
  channel->push(kResyncPath);
  channel->close();
  const std::vector<Json> events = run_watch_thread(channel, index);
  EXPECT_EQ(events, (std::vector<Json>{"s"}));
  std::set<std::string> names;
  for (const auto& i : index->items) names.insert(i.name);
  EXPECT_EQ(names, (std::set<std::string>{"kept.mp4", "came.mp4"}));
  EXPECT_EQ(db->load_source("s", tree.path().string())->size(), 2u);
}
