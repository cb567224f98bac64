#include "library/scan.h"

#include <chrono>
#include <unordered_set>

#include "library/walk.h"
#include "library/watcher.h"

namespace fennlow {

namespace {

constexpr std::chrono::milliseconds kProgressEvery{250};

}  // namespace

int64_t now_unix_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

void emit_library_progress(const LibraryContext& context, const std::string& source_id, size_t found, bool complete) {
  if (!context.emit) return;
  context.emit("library-progress", Json{{"sourceId", source_id}, {"found", found}, {"complete", complete}});
}

void index_source(std::shared_ptr<LibraryContext> context, std::shared_ptr<SourceIndex> index) {
  auto t0 = std::chrono::steady_clock::now();
  LibraryWalker walker = new_library_walker(index->root.native());
  std::unordered_set<std::string> seen;
  if (index->stop) return;

  for (;;) {
    std::vector<WalkEntry> batch;
    const bool done = walk_library_batch(walker, kScanBatch, batch);
    for (auto& entry : batch) {
      LibraryItem item = item_from_entry(index->id, std::move(entry));
      seen.insert(item.id);
      merge_index_item(*index, std::move(item));
    }
    if (done) break;
    const auto now = std::chrono::steady_clock::now();
    if (now - t0 >= kProgressEvery) {
      emit_library_progress(*context, index->id, index_item_count(*index), false);
      t0 = now;
    }
    if (index->stop) return;
  }

  // A walk that missed folders keeps what it did not see: the files may still be there.
  if (!walker.incomplete) {
    std::unique_lock items(index->items_lock);
    if (index->items.size() != seen.size()) {
      std::erase_if(index->items, [&](const LibraryItem& item) { return seen.count(item.id) == 0; });
      rebuild_positions(*index);
    }
  }

  if (index->db) {
    std::vector<LibraryItem> copy;
    {
      std::shared_lock items(index->items_lock);
      copy = index->items;
    }
    // A failed write leaves the previous rows; the index in memory is complete anyway.
    (void)index->db->replace_source(index->id, index->root_text, copy, now_unix_ms());
  }

  index->ready = true;
  emit_library_progress(*context, index->id, index_item_count(*index), true);
  start_watching(context, index);
}

}  // namespace fennlow
