#pragma once
// The posts cache: every post read from the connected accounts with the
// history of its numbers, each account's last reading time and note. One
// file, "posts.json" in the social folder, and one memory copy in `SocialNet`.
// Every change is a load, a change of the copy and a save; `change_posts_cache`
// holds one lock across the three so that a refresh and a finished upload
// never lose each other's posts.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "social/platforms.h"
#include "social/social_net.h"

namespace fennlow::social {

// The eight numbers of a post at one moment. Absent is "not reported",
// which is not 0.
struct PostNumbers {
  std::optional<uint64_t> views;
  std::optional<uint64_t> likes;
  std::optional<uint64_t> comments;
  std::optional<uint64_t> shares;
  std::optional<uint64_t> saves;
  std::optional<uint64_t> reach;
  std::optional<double> watch_minutes;
  std::optional<uint64_t> subscribers;

  bool any() const;
  bool operator==(const PostNumbers&) const = default;
};

struct Snapshot {
  int64_t at = 0;  // Unix seconds of the reading
  PostNumbers numbers;
  bool operator==(const Snapshot&) const = default;
};

struct Post {
  std::string key;  // platform name, ":", remote id
  Platform platform = Platform::youtube;
  std::string account;
  std::string remote_id;
  std::string title;
  std::optional<std::string> url;
  std::optional<std::string> thumb;  // local path of the stored picture
  std::optional<std::string> thumb_url;
  int64_t published_at = 0;
  std::optional<double> duration;
  std::optional<bool> vertical;
  bool from_fennlow = false;
  std::vector<Snapshot> history;  // oldest first
};

struct PostCache {
  std::vector<Post> posts;                   // in the order they were first added
  std::map<std::string, int64_t> refreshed;  // account key -> Unix seconds
  std::map<std::string, std::string> notes;  // account key -> note
};

// One post as a network reading (or a finished upload) gives it, before the merge.
struct FetchedPost {
  std::string remote_id;
  std::string title;
  std::optional<std::string> url;
  std::optional<std::string> thumb_url;
  int64_t published_at = 0;
  std::optional<double> duration;
  std::optional<bool> vertical;
  PostNumbers numbers;
};

// A reading closer than this to the last one replaces it.
inline constexpr int64_t kSnapshotSpacing = 3'600;
// A longer history is thinned.
inline constexpr size_t kLongestHistory = 400;

// The file's value: members in their fixed order, absent members left out,
// a float that is not finite written as null.
Json posts_cache_value(const PostCache& cache);
// Compact JSON text of the cache, as the file holds it.
std::string serialize_posts_cache(const PostCache& cache);
// The cache of a file's text; none when any rule is broken (the whole file
// counts as damaged then).
std::optional<PostCache> parse_posts_cache(std::string_view text);

// A deep copy of the memory copy; the first call reads the file. A missing
// or damaged file gives the empty cache (a damaged one is moved aside before
// the next save). Never fails.
PostCache load_posts_cache(SocialNet& net);
// Writes the file and makes the cache the memory copy; a failed write is
// dropped (the memory copy still changes).
void save_posts_cache(SocialNet& net, const PostCache& cache);
// One load, change and save under the posts lock: nothing another change
// saved meanwhile is lost. Answers the saved cache. Never hold it across a
// network request.
PostCache change_posts_cache(SocialNet& net, const std::function<void(PostCache&)>& change);
// The page's view of the cache: the file's value.
Json posts_cache_json(PostCache cache);

// Folds one account's reading into the cache: posts found or added by key,
// their descriptions brought up to date, the numbers recorded as a snapshot
// (a reading within the hour replaces the last one), histories past 400
// thinned, and the account's "refreshed" stamped with `now`.
void merge_post_numbers(PostCache& cache, const Account& account, std::vector<FetchedPost> fetched, int64_t now);

// The rebuilt history of one past the limit: the first, every second of the
// older half, all of the newer half.
void thin_history(std::vector<Snapshot>& history);

}  // namespace fennlow::social
