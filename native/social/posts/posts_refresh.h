#pragma once
// The refresh of posts and numbers: each network's reading of one account
// (its latest posts with the numbers the network gives, and at most one note
// for the user), and the whole refresh of the connected accounts, merged into
// the posts cache account by account, with the missing thumbnails after.
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "ipc/dispatcher.h"
#include "social/posts/posts_cache.h"
#include "social/retry.h"
#include "social/social_net.h"

namespace fennlow::social {

// What one account's reading gives: the posts in the network's order and
// an optional sentence naming the numbers that are missing.
struct Reading {
  std::vector<FetchedPost> posts;
  std::optional<std::string> note;
};

// A refresh waits at most this long for a server that asks it to come back later.
inline constexpr std::chrono::seconds kRefreshServerWait{60};
// A LinkedIn member's numbers are asked for at most this many of the latest known posts.
inline constexpr size_t kLinkedInMemberPosts = 50;

inline constexpr const char* kYouTubeNote = "Watch time and subscribers are missing: YouTube Analytics didn't answer.";
inline constexpr const char* kInstagramNote =
    "Instagram shares numbers only for posts made while the account was professional.";
inline constexpr const char* kFacebookNote = "Facebook didn't share numbers for some videos.";
inline constexpr const char* kXNote = "Your X API plan doesn't include post numbers. Posting still works.";
inline constexpr const char* kLinkedInMemberNote = "LinkedIn shares post numbers for company pages only.";
inline constexpr const char* kLinkedInPageNote = "LinkedIn didn't share numbers for this page.";

// One account's reading: a fresh token, then the network's requests one at a
// time. `stop` ends it within the request in flight (with `cancelled`).
Result<Reading> refresh_social_posts(SocialNet& net, const Account& account, const std::vector<std::string>& known_ids,
                                     const StopSignal* stop = nullptr);
Result<Reading> fetch_youtube_posts(SocialNet& net, const Account& account, const StopSignal* stop = nullptr);

// The remote ids the cache holds for an account, in cache order; for a
// LinkedIn member only the latest ones, since each costs a request.
std::vector<std::string> known_post_ids(const PostCache& cache, const Account& account);

// Reads the accounts (all, or the one with that key) one after another,
// saving each account's outcome before the next, then fetches missing
// thumbnails. A stop ends it within one request; accounts done stay saved.
// Answers the cache, or `cancelled` when stopped.
Result<PostCache> refresh_posts(SocialNet& net, const std::optional<std::string>& account, const StopSignal* stop);

// The running refresh that later callers join.
struct PostsRefresh {
  std::vector<std::string> keys;  // the accounts it reads
  std::shared_future<Result<Json>> answer;
  size_t callers = 1;  // callers still waiting; the refresh stops when none is left
  StopSignal stop;
};

// `social_refresh`: one refresh at a time; a caller that comes while one runs
// waits for it, and answers its result when it reads every account asked,
// else reads the accounts it left out afterwards. A refresh ends when every
// caller is gone.
Result<Json> social_refresh(SocialNet& net, const std::optional<std::string>& account, CancelSignal& caller_gone);

}  // namespace fennlow::social
