#include "library/scan.h"

#include <chrono>
#include <vector>

#include "library/walk.h"
#include "library/watcher.h"

namespace fennlow {

namespace {

constexpr std::chrono::milliseconds kProgressEvery{250};

}  // namespace

int64_t now_unix_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

void emit_library_progress(const LibraryContext& context, const std::string& source_id, size_t found, bool complete) {
  if (!context.emit) return;
  context.emit("library-progress", Json{{"sourceId", source_id}, {"found", found}, {"complete", complete}});
}

bool scan_into_index(SourceIndex& index, const std::function<void()>& between_batches) {
  LibraryWalker walker = new_library_walker(index.root.native());
  // Marks by position, not a set of ids: while the scan runs nothing else
  // removes items, so positions hold still.
  std::vector<char> seen(index_item_count(index), 0);
  size_t seen_count = 0;
  if (index.stop) return false;

  for (;;) {
    std::vector<WalkEntry> batch;
    const bool done = walk_library_batch(walker, kScanBatch, batch);
    for (auto& entry : batch) {
      LibraryItem item = item_from_entry(index.id, std::move(entry));
      const size_t at = merge_index_item(index, std::move(item));
      if (at >= seen.size()) seen.resize(at + 1, 0);
      if (!seen[at]) {
        seen[at] = 1;
        ++seen_count;
      }
    }
    if (done) break;
    if (between_batches) between_batches();
    if (index.stop) return false;
  }

  // A walk that missed folders keeps what it did not see: the files may still be there.
  if (!walker.incomplete) {
    std::unique_lock items(index.items_lock);
    if (index.items.size() != seen_count) {
      seen.resize(index.items.size(), 0);
      size_t kept = 0;
      for (size_t i = 0; i < index.items.size(); ++i) {
        if (!seen[i]) continue;
        if (kept != i) index.items[kept] = std::move(index.items[i]);
        ++kept;
      }
      index.items.resize(kept);
      rebuild_positions(index);
    }
  }
  return true;
}

void persist_index(SourceIndex& index) {
  if (!index.db) return;
  // Written under the items lock rather than from a copy: copying 100,000
  // items cost more than the write itself.
  std::shared_lock items(index.items_lock);
  // A failed write leaves the previous rows (and is reported by the store);
  // the index in memory is complete anyway.
  (void)index.db->replace_source(index.id, index.root_text, index.items, now_unix_ms());
}

void index_source(std::shared_ptr<LibraryContext> context, std::shared_ptr<SourceIndex> index) {
  auto t0 = std::chrono::steady_clock::now();
  const bool finished = scan_into_index(*index, [&] {
    const auto now = std::chrono::steady_clock::now();
    if (now - t0 >= kProgressEvery) {
      emit_library_progress(*context, index->id, index_item_count(*index), false);
      t0 = now;
    }
  });
  if (!finished) return;
  persist_index(*index);
  index->ready = true;
  emit_library_progress(*context, index->id, index_item_count(*index), true);
  start_watching(context, index);
}

}  // namespace fennlow
