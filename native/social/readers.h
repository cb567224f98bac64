#pragma once
// Readers of the networks' answers: one item of a post list becomes a
// network-neutral `FetchedPost` (or is skipped), a numbers answer fills its
// numbers; plus the small helpers they share: the lenient ISO 8601 time
// reader, civil-date arithmetic, LinkedIn's id helpers and the sum of a JSON
// object's counts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "social/posts/posts_cache.h"

namespace fennlow::social {

// Days from 1970-01-01 to a proleptic Gregorian date (negative before it).
int64_t days_from_civil(int64_t year, unsigned month, int64_t day);
// Unix seconds of "YYYY-MM-DDTHH:MM:SS[.fff][Z|±HH:MM]"; none when it does not read.
std::optional<int64_t> parse_timestamp(std::string_view text);

std::optional<FetchedPost> read_tiktok_video(const Json& item);
std::vector<FetchedPost> parse_tiktok_videos(const Json& answer);

// The account's handle shapes the post's web address.
std::optional<FetchedPost> read_x_tweet(const Json& tweet, const Json& media, const std::vector<std::string>& known_ids,
                                        const std::optional<std::string>& handle);
std::vector<FetchedPost> parse_x_tweets(const Json& answer, const std::vector<std::string>& known_ids,
                                        const std::optional<std::string>& handle);

std::optional<FetchedPost> read_linkedin_post(const Json& element, const std::vector<std::string>& known_ids);
std::vector<FetchedPost> parse_linkedin_post(const Json& answer, const std::vector<std::string>& known_ids);
// The numbers of one share-statistics element.
PostNumbers parse_linkedin_share_statistics(const Json& element);

// Shares ("urn:li:share:…") and the others, each in the given order.
std::pair<std::vector<FetchedPost>, std::vector<FetchedPost>> split_linkedin_posts(
    const std::vector<FetchedPost>& posts);
// A text percent-encoded: letters, digits and "*-._" kept, space as "+".
std::string percent_encode_text(std::string_view text);
// The posts' ids, each percent-encoded, joined with ",".
std::string percent_encode(const std::vector<FetchedPost>& posts);
// The sum of an object's members that are non-negative integers.
uint64_t sum_json_counts(const Json& object);

// "q=organizationalEntity&organizationalEntity=…" with the shares and the
// other posts as encoded lists.
std::string linkedin_statistics_query(const std::string& organisation, const std::vector<FetchedPost>& shares,
                                      const std::vector<FetchedPost>& others);
// Each statistics element's numbers go to the first post of its id.
void join_linkedin_statistics(std::vector<FetchedPost>& posts, const Json& answer);
// A member's known post with the likes and comments of its social actions.
FetchedPost linkedin_member_post(const std::string& id, const Json& answer);

// YouTube: one video of the videos answer (none without a text id).
std::optional<FetchedPost> read_youtube_video(const Json& item);
std::optional<std::string> playlist_item_video_id(const Json& item);
// A count given as a non-negative integer or as decimal text ("+" allowed).
std::optional<uint64_t> json_u64_field(const Json& object, const char* name);
std::vector<std::string> analytics_column_names(const Json& answer);
// "1970-01-02T00:00:01Z"
std::string format_rfc3339(int64_t seconds);
// Seconds of an ISO 8601 duration ("PT1H2M3S"); none when it does not read.
std::optional<double> iso_duration_seconds(std::string_view text);
// The Analytics rows' watch time, shares, subscribers and views joined into the posts.
void join_youtube_report(std::vector<FetchedPost>& posts, const Json& report);

// Instagram: a video or reel of the media list with its own like and
// comment counts (none for other media).
std::optional<FetchedPost> read_instagram_media(const Json& item);
void apply_instagram_insights(PostNumbers& numbers, const Json& answer);

// Facebook: one video of the page's list (none without a text id).
std::optional<FetchedPost> read_facebook_video(const Json& item);
PostNumbers facebook_video_insights(const Json& answer);

// An id as one path segment: every byte but letters, digits and "-._~" as %XX.
std::string path_segment(std::string_view id);

// A member of an object; null for a non-object or a missing member.
const Json& member(const Json& value, const char* key);
// A count: a non-negative integer; none otherwise.
std::optional<uint64_t> count_of(const Json& value);

}  // namespace fennlow::social
