/*
 * Keeps the posts and their past numbers as one copy in memory, backed by posts.json, and folds
 * new readings into it. The first use reads the file; later loads copy the memory, and a save
 * writes the file and then replaces the memory. cached_posts_lock guards the shared copy and the
 * posts_damaged mark, while posts_change_lock covers a whole load, change and save in
 * change_posts_cache. Reading is strict: one bad value rejects the whole file. merge_post_numbers
 * works on a cache the caller holds and takes no lock.
 */
#include "social/posts/posts_cache.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/atomic_write.h"
#include "core/damaged_file.h"
#include "core/file_io.h"
#include "social/readers.h"

namespace fennlow::social {

namespace fs = std::filesystem;

namespace {

fs::path posts_path(const SocialNet& net) { return net.social_dir / "posts.json"; }

// --- writing -----------------------------------------------------------------

Json number_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// An unknown number is left out, not written as 0, so a count of 0 and no count stay different
// after a save and a load.
void put_numbers(Json& j, const PostNumbers& n) {
  if (n.views) j["views"] = *n.views;
  if (n.likes) j["likes"] = *n.likes;
  if (n.comments) j["comments"] = *n.comments;
  if (n.shares) j["shares"] = *n.shares;
  if (n.saves) j["saves"] = *n.saves;
  if (n.reach) j["reach"] = *n.reach;
  // JSON has no infinity or NaN, so such a value is written as null and reads back as absent.
  if (n.watch_minutes) j["watchMinutes"] = number_or_null(*n.watch_minutes);
  if (n.subscribers) j["subscribers"] = *n.subscribers;
}

Json post_value(const Post& p) {
  Json j = Json::object();
  j["key"] = p.key;
  j["platform"] = stored_name(p.platform);
  j["account"] = p.account;
  j["remoteId"] = p.remote_id;
  j["title"] = p.title;
  if (p.url) j["url"] = *p.url;
  if (p.thumb) j["thumb"] = *p.thumb;
  if (p.thumb_url) j["thumbUrl"] = *p.thumb_url;
  j["publishedAt"] = p.published_at;
  if (p.duration) j["duration"] = number_or_null(*p.duration);
  if (p.vertical) j["vertical"] = *p.vertical;
  j["fromFennlow"] = p.from_fennlow;
  Json history = Json::array();
  history.get_ref<Json::array_t&>().reserve(p.history.size());
  for (const auto& s : p.history) {
    Json snap = Json::object();
    snap["at"] = s.at;
    put_numbers(snap, s.numbers);
    history.push_back(std::move(snap));
  }
  j["history"] = std::move(history);
  return j;
}

// --- reading -----------------------------------------------------------------

// Any breach of the file's rules ends the whole read.
struct Damaged {};

const Json* find(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

int64_t signed_integer(const Json* v) {
  if (v == nullptr || !v->is_number_integer()) throw Damaged{};
  // 9223372036854775808 fits the parser's unsigned type but would turn negative as int64_t, so it
  // is refused.
  if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) throw Damaged{};
  return v->get<int64_t>();
}

std::string required_text(const Json& object, const char* key) {
  const Json* v = find(object, key);
  if (v == nullptr || !v->is_string()) throw Damaged{};
  return v->get<std::string>();
}

// Missing and null are both absent.
const Json* present(const Json& object, const char* key) {
  const Json* v = find(object, key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

std::optional<std::string> optional_text(const Json& object, const char* key) {
  const Json* v = present(object, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) throw Damaged{};
  return v->get<std::string>();
}

std::optional<double> optional_number(const Json& object, const char* key) {
  const Json* v = present(object, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_number()) throw Damaged{};
  return v->get<double>();
}

std::optional<uint64_t> optional_count(const Json& object, const char* key) {
  const Json* v = present(object, key);
  if (v == nullptr) return std::nullopt;
  auto n = count_of(*v);
  if (!n) throw Damaged{};
  return n;
}

Snapshot read_snapshot(const Json& j) {
  if (!j.is_object()) throw Damaged{};
  Snapshot s;
  s.at = signed_integer(find(j, "at"));
  auto& n = s.numbers;
  n.views = optional_count(j, "views");
  n.likes = optional_count(j, "likes");
  n.comments = optional_count(j, "comments");
  n.shares = optional_count(j, "shares");
  n.saves = optional_count(j, "saves");
  n.reach = optional_count(j, "reach");
  n.watch_minutes = optional_number(j, "watchMinutes");
  n.subscribers = optional_count(j, "subscribers");
  return s;
}

Post read_post(const Json& j) {
  if (!j.is_object()) throw Damaged{};
  Post p;
  p.key = required_text(j, "key");
  auto platform = platform_from_name(required_text(j, "platform"));
  if (!platform) throw Damaged{};
  p.platform = *platform;
  p.account = required_text(j, "account");
  p.remote_id = required_text(j, "remoteId");
  p.title = required_text(j, "title");
  p.url = optional_text(j, "url");
  p.thumb = optional_text(j, "thumb");
  p.thumb_url = optional_text(j, "thumbUrl");
  p.published_at = signed_integer(find(j, "publishedAt"));
  p.duration = optional_number(j, "duration");
  if (const Json* v = present(j, "vertical")) {
    if (!v->is_boolean()) throw Damaged{};
    p.vertical = v->get<bool>();
  }
  // Missing leaves the default, but null is damage here, since find is used and not present.
  if (const Json* v = find(j, "fromFennlow")) {
    if (!v->is_boolean()) throw Damaged{};
    p.from_fennlow = v->get<bool>();
  }
  const Json* history = find(j, "history");
  if (history == nullptr || !history->is_array()) throw Damaged{};
  p.history.reserve(history->size());
  for (const auto& s : *history) p.history.push_back(read_snapshot(s));
  return p;
}

// All three members must be there, even when empty, and posts_cache_value writes them so. One bad
// post, time or note ends the read: nothing is kept in part.
PostCache read_cache(const Json& j) {
  if (!j.is_object()) throw Damaged{};
  const Json* posts = find(j, "posts");
  const Json* refreshed = find(j, "refreshed");
  const Json* notes = find(j, "notes");
  if (posts == nullptr || !posts->is_array() || refreshed == nullptr || !refreshed->is_object() || notes == nullptr ||
      !notes->is_object()) {
    throw Damaged{};
  }
  PostCache cache;
  cache.posts.reserve(posts->size());
  for (const auto& p : *posts) cache.posts.push_back(read_post(p));
  for (const auto& [key, at] : refreshed->items()) cache.refreshed[key] = signed_integer(&at);
  for (const auto& [key, note] : notes->items()) {
    if (!note.is_string()) throw Damaged{};
    cache.notes[key] = note.get<std::string>();
  }
  return cache;
}

// The memory copy, read from the file on first use; the caller holds `cached_posts_lock`.
const PostCache& memory_copy(SocialNet& net) {
  if (net.cached_posts) return *net.cached_posts;
  auto cache = std::make_shared<PostCache>();
  auto text = read_file(posts_path(net));
  if (!text.ok()) {
    // No file yet is the normal first start and leaves an empty cache. Any other read error marks
    // the file as damaged, because it may still hold the user's posts.
    net.posts_damaged = text.error().kind != ErrorKind::NotFound;
  } else if (auto parsed = parse_posts_cache(text.value())) {
    *cache = std::move(*parsed);
  } else {
    net.posts_damaged = true;
  }
  net.cached_posts = std::move(cache);
  return *net.cached_posts;
}

// Whether now minus the last reading is under the spacing, as a signed
// difference (a clock that went back counts as under it) that cannot overflow.
bool within_spacing(int64_t last, int64_t now) {
  int64_t difference = 0;
  // The subtraction overflows only when the two times lie very far apart, and then their order
  // alone decides: last = INT64_MIN and now = 1 gives false, last = INT64_MAX and now = -2 gives
  // true.
  if (__builtin_sub_overflow(now, last, &difference)) return now < last;
  return difference < kSnapshotSpacing;
}

}  // namespace

// Asks whether a number is present, not whether it is above zero: 0 views is a reading.
bool PostNumbers::any() const {
  return views || likes || comments || shares || saves || reach || watch_minutes || subscribers;
}

Json posts_cache_value(const PostCache& cache) {
  Json posts = Json::array();
  posts.get_ref<Json::array_t&>().reserve(cache.posts.size());
  for (const auto& p : cache.posts) posts.push_back(post_value(p));
  Json refreshed = Json::object();
  for (const auto& [key, at] : cache.refreshed) refreshed[key] = at;
  Json notes = Json::object();
  for (const auto& [key, note] : cache.notes) notes[key] = note;
  Json j = Json::object();
  j["posts"] = std::move(posts);
  j["refreshed"] = std::move(refreshed);
  j["notes"] = std::move(notes);
  return j;
}

std::string serialize_posts_cache(const PostCache& cache) { return dump_json(posts_cache_value(cache)); }

std::optional<PostCache> parse_posts_cache(std::string_view text) {
  auto value = parse_json_strict(text);
  if (!value) return std::nullopt;
  try {
    return read_cache(*value);
  } catch (const Damaged&) {
    return std::nullopt;
  }
}

// The copy is made before the lock is released, so the caller can change it without touching the
// shared one.
PostCache load_posts_cache(SocialNet& net) {
  std::lock_guard lock(net.cached_posts_lock);
  return memory_copy(net);
}

void save_posts_cache(SocialNet& net, const PostCache& cache) {
  // Made before the lock is taken, and the file is written after it is released, so loads in other
  // threads wait for neither.
  const std::string text = serialize_posts_cache(cache);
  bool writable = true;
  {
    std::lock_guard lock(net.cached_posts_lock);
    (void)memory_copy(net);  // learns whether the file on disk is damaged
    // A file that could not be read is kept for the user, never overwritten.
    if (net.posts_damaged && move_damaged_aside(posts_path(net)).ok()) net.posts_damaged = false;
    // When the move fails the mark stays, this save changes only the memory, and the next save
    // tries the move again.
    writable = !net.posts_damaged;
  }
  if (writable) (void)write_file_atomic(posts_path(net), text);
  // A new object replaces the old one, whatever became of the write, so the next load returns what
  // was saved here.
  auto copy = std::make_shared<PostCache>(cache);
  std::lock_guard lock(net.cached_posts_lock);
  net.cached_posts = std::move(copy);
}

// Holds posts_change_lock from load to save, so two changes cannot overwrite each other's work.
// cached_posts_lock is taken inside it; keep that order. `change` must not call this function
// again, and if it throws, nothing is saved.
PostCache change_posts_cache(SocialNet& net, const std::function<void(PostCache&)>& change) {
  std::lock_guard lock(net.posts_change_lock);
  PostCache cache = load_posts_cache(net);
  change(cache);
  save_posts_cache(net, cache);
  return cache;
}

Json posts_cache_json(PostCache cache) { return posts_cache_value(cache); }

// Drops every second entry of the older half and keeps the newer half whole, oldest first. With 10
// entries half is 5: entries 0, 2 and 4 stay, then 5 to 9, so 8 remain, which is the size
// reserved. The first reading survives each thinning. At least two entries are needed: an empty
// history has no entry 0, and a single one would be kept twice.
void thin_history(std::vector<Snapshot>& history) {
  const size_t n = history.size();
  const size_t half = n / 2;
  std::vector<Snapshot> kept;
  kept.reserve(n - half + half / 2 + 1);
  kept.push_back(history[0]);
  for (size_t i = 2; i < half; i += 2) kept.push_back(history[i]);
  for (size_t i = half; i < n; ++i) kept.push_back(history[i]);
  history = std::move(kept);
}

// Matches each reading to a stored post, or adds one, then updates its details and its history. A
// detail missing from the reading leaves the stored one alone.
void merge_post_numbers(PostCache& cache, const Account& account, std::vector<FetchedPost> fetched, int64_t now) {
  // The platform comes from the account, never from the reading.
  const auto platform = platform_from_name(account.platform);
  if (platform) {
    for (auto& f : fetched) {
      // The stored form, for example "youtube:abc". The search goes by this key alone, so a post
      // already known keeps the account it was first stored with.
      const std::string key = std::string(stored_name(*platform)) + ":" + f.remote_id;
      auto it = std::find_if(cache.posts.begin(), cache.posts.end(), [&](const Post& p) { return p.key == key; });
      if (it == cache.posts.end()) {
        Post p;
        p.key = key;
        p.platform = *platform;
        p.account = account.key;
        p.remote_id = f.remote_id;
        p.published_at = f.published_at;
        cache.posts.push_back(std::move(p));
        // push_back may move the posts in memory, so the iterator is taken again.
        it = std::prev(cache.posts.end());
      }
      Post& p = *it;
      if (!f.title.empty()) p.title = std::move(f.title);
      if (f.url) p.url = std::move(f.url);
      if (f.thumb_url && p.thumb_url != f.thumb_url) {
        // A new picture: fetched again at the end of the refresh.
        p.thumb_url = std::move(f.thumb_url);
        p.thumb.reset();
      }
      if (f.published_at > 0) p.published_at = f.published_at;
      if (f.duration) p.duration = f.duration;
      if (f.vertical) p.vertical = f.vertical;
      // The details are updated by now; a reading without numbers adds no entry to the history.
      if (!f.numbers.any()) continue;
      // A signed difference: a clock that went back also replaces the last reading.
      if (!p.history.empty() && within_spacing(p.history.back().at, now)) {
        // The entry takes the new time as well, so the spacing is next counted from this reading.
        p.history.back() = Snapshot{now, f.numbers};
      } else {
        p.history.push_back(Snapshot{now, f.numbers});
      }
      if (p.history.size() > kLongestHistory) thin_history(p.history);
    }
  }
  // Marked even when nothing was fetched or the platform name is unknown.
  cache.refreshed[account.key] = now;
}

}  // namespace fennlow::social
