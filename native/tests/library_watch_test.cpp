#include <gtest/gtest.h>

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
  auto rows = LibraryDb::open(w.h.state->cache_dir / "library.sqlite").value()->load_source("folder-w",
                                                                                            w.tree.path().string());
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
  EXPECT_TRUE(apply_change_set(*index, {(tree / "a").string(), (tree / "a").string(), "/elsewhere/a.mp4",
                                        (tree / "Temp" / "x.mp4").string()}));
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
  auto context = std::make_shared<LibraryContext>();
  std::vector<Json> events;
  context->emit = [&](const std::string& e, const Json& p) {
    if (e == "library-changed") events.push_back(p);
  };
  apply_watch_events(channel, context, index);
  EXPECT_EQ(events, (std::vector<Json>{"s", "s"}));
  EXPECT_EQ(index_item_count(*index), 20000u);
}
