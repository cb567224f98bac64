/*
 * Keeps one in-memory index of media items per source and hands it to the commands as a shared
 * pointer. source_index finds or builds an index, fills it from stored rows when there are some,
 * and starts its indexer thread once. Items sit in a vector, and a map leads from id to slot, so
 * whatever adds or moves items must keep the two in step under their locks. Ids sent back by the
 * page are checked against the disk before they serve as paths. Teardown refuses new threads,
 * stops the indexes and drops their watchers, and only then joins.
 */
#include "library/index.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/file_kinds.h"
#include "core/path_scope.h"
#include "library/scan.h"
#include "library/sources.h"
#include "library/watcher.h"

namespace fennlow {

namespace fs = std::filesystem;

bool LibraryThreads::start(std::function<void()> body) {
  std::lock_guard lock(m_);
  if (closing_) return false;
  // Threads that have ended are joined here, so that the list stays short.
  for (const auto& id : finished_) {
    auto it = std::find_if(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == id; });
    if (it != threads_.end()) {
      // Joining under the lock cannot deadlock: a thread lists itself as finished in its last step
      // that needs the lock, so only its exit is left to wait for.
      it->join();
      threads_.erase(it);
    }
  }
  finished_.clear();
  threads_.emplace_back([this, body = std::move(body)]() mutable {
    body();
    // Frees what the body captured, such as its hold on an index, before the thread reports itself
    // finished.
    body = nullptr;
    std::lock_guard done(m_);
    finished_.push_back(std::this_thread::get_id());
  });
  return true;
}

void LibraryThreads::close() {
  std::lock_guard lock(m_);
  closing_ = true;
}

void LibraryThreads::close_and_join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(m_);
    closing_ = true;
    // The list is taken out so that the joins run without the lock. An ending thread needs that
    // lock to list itself as finished, and joining while holding it would wait forever.
    threads.swap(threads_);
    finished_.clear();
  }
  for (auto& t : threads) {
    // A thread cannot join itself, so if the library goes away on one of its own threads, that one
    // is let go instead.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else if (t.joinable()) {
      t.join();
    }
  }
}

// Defined here and not in the header, where FolderWatcher is only declared: destroying the
// unique_ptr to it needs the complete type.
SourceIndex::SourceIndex() = default;
SourceIndex::~SourceIndex() = default;

MediaLibrary::MediaLibrary(LibraryEmit emit, LibraryMediaTools tools) : context_(std::make_shared<LibraryContext>()) {
  context_->emit = std::move(emit);
  context_->tools = std::move(tools);
}

MediaLibrary::~MediaLibrary() {
  // No new thread from here on; every running one is told to stop, and the
  // watchers are dropped, which ends the watch threads' waits.
  context_->threads.close();
  std::vector<std::shared_ptr<SourceIndex>> indexes;
  {
    std::unique_lock lock(media_lock);
    // The indexes are gathered first and stopped after the media lock is released, so no watcher
    // is destroyed while it is held.
    for (auto& [id, index] : sources) indexes.push_back(index);
    sources.clear();
  }
  for (auto& index : indexes) {
    index->stop = true;
    std::unique_ptr<FolderWatcher> watcher;
    {
      std::lock_guard lock(index->watch_lock);
      watcher.swap(index->watch);
    }
  }
  context_->threads.close_and_join();
}

std::shared_ptr<LibraryDb> MediaLibrary::database(const fs::path& cache_dir) {
  // The first caller's folder decides, and later ones are ignored. A null result is kept too: the
  // library then runs without a database and does not try again.
  std::call_once(db_once_, [&] { db_ = open_library_db(cache_dir); });
  return db_;
}

void MediaLibrary::stop_source(const std::string& id) {
  std::unique_lock lock(media_lock);
  auto it = sources.find(id);
  if (it == sources.end()) return;
  // Holds the index beyond the erase. Commands and threads that have their own pointer can finish
  // with it, while a new request no longer finds it.
  std::shared_ptr<SourceIndex> index = std::move(it->second);
  sources.erase(it);
  index->stop = true;
  std::unique_ptr<FolderWatcher> watcher;
  {
    std::lock_guard watch(index->watch_lock);
    watcher.swap(index->watch);
  }
  // Dropping the watcher closes its channel: the watch thread ends at its next wait.
  watcher.reset();
}

void rebuild_positions(SourceIndex& index) {
  std::unique_lock lock(index.positions_lock);
  index.positions.clear();
  index.positions.reserve(index.items.size());
  // emplace keeps the earlier slot if an id occurs twice.
  for (size_t i = 0; i < index.items.size(); ++i) index.positions.emplace(index.items[i].id, i);
}

std::shared_ptr<SourceIndex> make_source_index(std::string id, fs::path root, std::vector<LibraryItem> items,
                                               std::shared_ptr<LibraryDb> db, bool ready) {
  auto index = std::make_shared<SourceIndex>();
  index->id = std::move(id);
  index->root_text = path_text(root);
  index->root = std::move(root);
  index->db = std::move(db);
  {
    std::unique_lock lock(index->items_lock);
    index->items = std::move(items);
    // Rows of another run could hold one id twice only if damaged; the first wins.
    std::unordered_map<std::string, size_t> seen;
    std::vector<LibraryItem> unique;
    unique.reserve(index->items.size());
    for (auto& item : index->items) {
      // The map copies the id before the item is moved away. Items a, b, a leave a and b, with the
      // first a kept.
      if (seen.emplace(item.id, unique.size()).second) unique.push_back(std::move(item));
    }
    index->items = std::move(unique);
    rebuild_positions(*index);
  }
  index->ready = ready;
  return index;
}

Result<std::shared_ptr<SourceIndex>> source_index(MediaLibrary& library, const LibraryFolders& folders,
                                                  const std::string& id) {
  {
    std::shared_lock lock(library.media_lock);
    auto it = library.sources.find(id);
    if (it != library.sources.end()) return it->second;
  }
  const auto list = known_library_folders(folders.data_dir);
  auto found = std::find_if(list.begin(), list.end(), [&](const LibrarySource& s) { return s.id == id; });
  if (found == list.end() || !found->path) return AppError::not_found();
  FEN_TRY(root, canonicalize_clean(*found->path));

  std::shared_ptr<SourceIndex> index;
  {
    std::unique_lock lock(library.media_lock);
    // Looked up a second time because no lock was held while the list was read and the root
    // resolved: another call may have put the index in. Without this, two indexes could exist for
    // one source.
    auto it = library.sources.find(id);
    if (it != library.sources.end()) {
      index = it->second;
    } else {
      auto db = library.database(folders.cache_dir);
      const std::string root_text = path_text(root);
      std::vector<LibraryItem> items;
      bool ready = false;
      if (db) {
        // Stored rows make the index ready at once, even if there are none in the set; without
        // them it starts empty and not ready.
        if (auto rows = db->load_source(id, root_text)) {
          items = std::move(*rows);
          ready = true;
        }
      }
      index = make_source_index(id, root, std::move(items), db, ready);
      library.sources.emplace(id, index);
    }
  }
  // exchange returns the old value, so of several calls arriving together just one starts the
  // indexer. The thread's captures keep the context and the index alive while it runs.
  if (!index->started.exchange(true)) {
    auto context = library.context();
    context->threads.start([context, index] { index_source(context, index); });
  }
  return index;
}

std::optional<LibraryItem> get_item(const SourceIndex& index, const std::string& id) {
  std::shared_lock items(index.items_lock);
  std::shared_lock positions(index.positions_lock);
  auto it = index.positions.find(id);
  if (it == index.positions.end() || it->second >= index.items.size()) return std::nullopt;
  // A copy, so callers can read it after the locks are gone; later changes to the index do not
  // show in it.
  return index.items[it->second];
}

size_t merge_index_item(SourceIndex& index, LibraryItem item) {
  std::unique_lock items(index.items_lock);
  std::unique_lock positions(index.positions_lock);
  auto it = index.positions.find(item.id);
  if (it != index.positions.end() && it->second < index.items.size()) {
    LibraryItem& stored = index.items[it->second];
    // Equal size and time are taken to mean equal content. A stored item of 1000 bytes with
    // duration 12.5 keeps that duration if it is found again unchanged; at 1001 bytes, the values
    // of the new reading stand.
    if (stored.size == item.size && stored.modified == item.modified) {
      item.duration = stored.duration;
      item.width = stored.width;
      item.height = stored.height;
      item.thumbnail = std::move(stored.thumbnail);
    }
    stored = std::move(item);
    return it->second;
  }
  const size_t at = index.items.size();
  index.positions.emplace(item.id, at);
  index.items.push_back(std::move(item));
  return at;
}

size_t index_item_count(const SourceIndex& index) {
  std::shared_lock lock(index.items_lock);
  return index.items.size();
}

void upsert_item(SourceIndex& index, const std::string& id) {
  // Works on a copy, so no index lock is held during the database write.
  auto item = get_item(index, id);
  if (!item || !index.db) return;
  index.db->write_item(index.id, *item);
}

std::optional<fs::path> item_path(const SourceIndex& index, const std::string& id) {
  auto arg = check_path_arg(id);
  if (!arg.ok()) return std::nullopt;
  auto canonical = canonicalize_clean(arg.value());
  if (!canonical.ok()) return std::nullopt;
  const fs::path& path = canonical.value();
  // Tested on the canonical path and not on the id as sent, so an id that resolves to a place
  // outside the root is refused.
  if (!path_is_under(path, index.root)) return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (path_has_skipped_part(path, index.root)) return std::nullopt;
  if (!item_kind_of_path(path)) return std::nullopt;
  return path;
}

}  // namespace fennlow
