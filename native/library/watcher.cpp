#include "library/watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <unordered_set>

#include "base/json.h"
#include "core/file_kinds.h"
#include "library/scan.h"
#include "library/walk.h"

namespace fennlow {

namespace {

// Watches are set on a folder already opened by descriptor, named through
// /proc/self/fd, so that what is watched is the folder that was opened
// without links; the link in /proc is followed on purpose (no IN_DONT_FOLLOW).
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR;

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string join(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace

void PathChannel::push(std::string path) {
  {
    std::lock_guard lock(m_);
    if (closed_) return;
    queue_.push_back(std::move(path));
  }
  cv_.notify_one();
}

void PathChannel::close() {
  {
    std::lock_guard lock(m_);
    closed_ = true;
  }
  cv_.notify_all();
}

std::optional<std::string> PathChannel::recv(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(m_);
  auto ready = [&] { return !queue_.empty() || closed_; };
  if (deadline) {
    if (!cv_.wait_until(lock, *deadline, ready)) return std::nullopt;
  } else {
    cv_.wait(lock, ready);
  }
  if (queue_.empty()) return std::nullopt;
  std::string out = std::move(queue_.front());
  queue_.pop_front();
  return out;
}

FolderWatcher::FolderWatcher(std::string root, std::shared_ptr<PathChannel> channel, int inotify_fd, int wake_fd)
    : root_(std::move(root)), channel_(std::move(channel)), inotify_fd_(inotify_fd), wake_fd_(wake_fd) {}

Result<std::unique_ptr<FolderWatcher>> FolderWatcher::start(const std::string& root,
                                                            std::shared_ptr<PathChannel> channel) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return io_error_from_errno(errno);
  const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    const int err = errno;
    ::close(fd);
    return io_error_from_errno(err);
  }
  std::unique_ptr<FolderWatcher> w(new FolderWatcher(root, std::move(channel), fd, wake));
  {
    std::lock_guard lock(w->m_);
    const UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root_fd) w->add_tree(root_fd.get(), root, 0);
    if (w->descriptors_.count(root) == 0) return io_error_from_errno(errno != 0 ? errno : ENOENT);
  }
  w->thread_ = std::thread([raw = w.get()] { raw->run(); });
  return w;
}

FolderWatcher::~FolderWatcher() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  ::close(inotify_fd_);
  ::close(wake_fd_);
  channel_->close();
}

size_t FolderWatcher::watched_folders() const {
  std::lock_guard lock(m_);
  return descriptors_.size();
}

int FolderWatcher::depth_of(const std::string& folder) const {
  if (folder.size() <= root_.size()) return 0;
  return static_cast<int>(std::count(folder.begin() + static_cast<std::ptrdiff_t>(root_.size()), folder.end(), '/'));
}

void FolderWatcher::add_tree(int fd, const std::string& folder, int depth) {
  const int wd = ::inotify_add_watch(inotify_fd_, fd_path(fd).c_str(), kWatchMask);
  // Out of watches, or the folder went away: the rest of the tree goes unwatched.
  if (wd < 0) return;
  if (auto old = folders_.find(wd); old != folders_.end() && old->second != folder) descriptors_.erase(old->second);
  folders_[wd] = folder;
  descriptors_[folder] = wd;
  if (depth >= WalkLimits{}.depth) return;
  const int list_fd = ::dup(fd);
  DIR* dir = list_fd >= 0 ? ::fdopendir(list_fd) : nullptr;
  if (dir == nullptr) {
    if (list_fd >= 0) ::close(list_fd);
    return;
  }
  std::vector<std::string> subfolders;
  while (const dirent* d = ::readdir(dir)) {
    const std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    unsigned char type = d->d_type;
    if (type == DT_UNKNOWN) {
      struct statx st {};
      if (::statx(fd, d->d_name, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) != 0) continue;
      type = S_ISDIR(st.stx_mode) ? DT_DIR : DT_UNKNOWN;
    }
    if (type != DT_DIR || !is_valid_utf8(name) || is_skipped_entry(name)) continue;
    subfolders.emplace_back(name);
  }
  ::closedir(dir);
  for (const auto& name : subfolders) {
    // A folder swapped for a link since the listing is not opened, so never watched.
    const UniqueFd sub = open_subfolder(fd, name.c_str());
    if (sub) add_tree(sub.get(), join(folder, name), depth + 1);
  }
}

void FolderWatcher::forget_tree(const std::string& folder) {
  auto it = descriptors_.lower_bound(folder);
  while (it != descriptors_.end() && text_path_under(it->first, folder)) {
    ::inotify_rm_watch(inotify_fd_, it->second);
    folders_.erase(it->second);
    it = descriptors_.erase(it);
  }
  // Folders below sort after folder + "/", past siblings such as "a b".
  it = descriptors_.lower_bound(folder + "/");
  while (it != descriptors_.end() && it->first.compare(0, folder.size() + 1, folder + "/") == 0) {
    ::inotify_rm_watch(inotify_fd_, it->second);
    folders_.erase(it->second);
    it = descriptors_.erase(it);
  }
}

void FolderWatcher::handle(const struct inotify_event& event) {
  if (event.mask & IN_Q_OVERFLOW) {
    // Changes were lost (a burst beyond the system's queue, such as a large
    // folder deleted at once): the folders that appeared meanwhile are
    // watched, and the watch thread walks the source again.
    const UniqueFd root_fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root_fd) add_tree(root_fd.get(), root_, 0);
    channel_->push(std::string(kResyncPath));
    return;
  }
  auto it = folders_.find(event.wd);
  if (it == folders_.end()) return;
  const std::string folder = it->second;
  if (event.mask & IN_IGNORED) {
    if (auto d = descriptors_.find(folder); d != descriptors_.end() && d->second == event.wd) descriptors_.erase(d);
    folders_.erase(it);
    return;
  }
  if (event.len == 0 || event.name[0] == '\0') {
    // The root itself went away: everything below it goes too.
    if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && folder == root_) channel_->push(root_);
    return;
  }
  const std::string_view name(event.name);
  const std::string path = join(folder, name);
  if (event.mask & IN_ISDIR) {
    if (event.mask & (IN_MOVED_FROM | IN_DELETE)) forget_tree(path);
    if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && is_valid_utf8(name) && !is_skipped_entry(name)) {
      const int depth = depth_of(folder) + 1;
      if (depth <= WalkLimits{}.depth) {
        const UniqueFd fd = open_folder_beneath(root_, path);
        if (fd) add_tree(fd.get(), path, depth);
      }
    }
  }
  channel_->push(path);
}

void FolderWatcher::run() {
  alignas(struct inotify_event) char buffer[64 * 1024];
  pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    for (;;) {
      const ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      std::lock_guard lock(m_);
      for (ssize_t off = 0; off < n;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + off);
        handle(*event);
        off += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      }
    }
  }
}

void start_watching(const std::shared_ptr<LibraryContext>& context, const std::shared_ptr<SourceIndex>& index) {
  auto channel = std::make_shared<PathChannel>();
  auto watcher = FolderWatcher::start(index->root.native(), channel);
  if (!watcher.ok()) return;
  {
    std::lock_guard lock(index->watch_lock);
    // A source removed meanwhile is not watched: its remover has already
    // looked into the slot.
    if (index->stop) return;
    index->watch = std::move(watcher).value();
  }
  const bool started =
      context->threads.start([channel, context, index] { apply_watch_events(channel, context, index); });
  if (!started) {
    std::unique_ptr<FolderWatcher> dropped;
    std::lock_guard lock(index->watch_lock);
    dropped.swap(index->watch);
  }
}

void apply_watch_events(const std::shared_ptr<PathChannel>& channel, const std::shared_ptr<LibraryContext>& context,
                        const std::shared_ptr<SourceIndex>& index) {
  for (;;) {
    auto first = channel->recv(std::nullopt);
    if (!first) return;
    std::vector<std::string> paths{std::move(*first)};
    while (paths.size() < kChangeSetMax) {
      auto next = channel->recv(std::chrono::steady_clock::now() + kWatchQuiet);
      if (!next) break;
      paths.push_back(std::move(*next));
    }
    if (index->stop) return;
    bool changed = false;
    if (std::find(paths.begin(), paths.end(), kResyncPath) != paths.end()) {
      // The whole source again: this set's paths are part of it.
      if (!scan_into_index(*index, nullptr)) return;
      persist_index(*index);
      changed = true;
    } else {
      changed = apply_change_set(*index, std::move(paths));
    }
    if (changed && context->emit) context->emit("library-changed", Json(index->id));
  }
}

namespace {

// Whether an item id is one of the gone paths or lies below one of them: its
// own text and each of its folders down to the root are looked up.
bool under_gone(const std::string& id, size_t root_size, const std::unordered_set<std::string_view>& gone) {
  std::string_view p(id);
  for (;;) {
    if (gone.count(p) != 0) return true;
    const auto slash = p.rfind('/');
    if (slash == std::string_view::npos || slash < root_size) return false;
    p = p.substr(0, slash);
  }
}

}  // namespace

bool apply_change_set(SourceIndex& index, std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end(), component_less);
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  const std::string& root = index.root.native();
  bool changed = false;
  // What is gone is gathered first and removed in one pass: a removal per
  // path would go over the whole index each time, which an emptied folder of
  // thousands of files turns into minutes.
  std::vector<std::string> gone;
  std::vector<std::string> written;  // ids merged, written to the database together
  FolderCache parent;
  for (const auto& p : paths) {
    if (!text_path_under(p, root) || path_has_skipped_part(p, index.root)) continue;
    struct statx st {};
    // Read from the root down without following links: a folder swapped
    // for a link reads as gone, and nothing behind the link is listed.
    if (!read_status_beneath(root, p, st, parent)) {
      gone.push_back(lossy_utf8(p));
      continue;
    }
    if (S_ISDIR(st.stx_mode)) {
      // A folder the scan would not enter is not walked when it appears either.
      const auto slash = p.rfind('/');
      const std::string_view name = std::string_view(p).substr(slash + 1);
      if (!is_valid_utf8(name) || is_skipped_entry(name)) continue;
      UniqueFd start = open_folder_beneath(root, p);
      if (!start) continue;
      LibraryWalker walker = new_library_walker(p, {}, std::move(start));
      std::vector<WalkEntry> entries;
      while (!walk_library_batch(walker, 5000, entries)) {
      }
      for (auto& entry : entries) {
        entry.folder = relative_folder(root, entry.path);
        LibraryItem item = item_from_entry(index.id, std::move(entry));
        written.push_back(item.id);
        merge_index_item(index, std::move(item));
      }
      if (!entries.empty()) changed = true;
      continue;
    }
    if (S_ISLNK(st.stx_mode)) continue;
    auto entry = walk_entry(root, p, st);
    if (!entry) continue;
    LibraryItem item = item_from_entry(index.id, std::move(*entry));
    written.push_back(item.id);
    merge_index_item(index, std::move(item));
    changed = true;
  }

  std::vector<LibraryItem> rows;
  rows.reserve(written.size());
  for (const auto& id : written) {
    if (auto item = get_item(index, id)) rows.push_back(std::move(*item));
  }
  {
    std::unique_lock items(index.items_lock);
    if (!gone.empty()) {
      const std::unordered_set<std::string_view> gone_set(gone.begin(), gone.end());
      const size_t before = index.items.size();
      std::erase_if(index.items, [&](const LibraryItem& item) { return under_gone(item.id, root.size(), gone_set); });
      if (index.items.size() != before) {
        rebuild_positions(index);
        changed = true;
      }
    }
  }
  // The removals and the rows written in one transaction, with no index lock
  // held so that listing goes on meanwhile (a failure is reported by the
  // store; the index in memory is right regardless).
  if (index.db) index.db->apply_changes(index.id, gone, rows);
  return changed;
}

}  // namespace fennlow
