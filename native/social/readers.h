#pragma once
// Readers of the networks' post lists: one item of an answer becomes a
// network-neutral `ReadPost` (or is skipped), plus the small helpers they
// share: the lenient ISO 8601 time reader, civil-date arithmetic, LinkedIn's
// id helpers and the sum of a JSON object's counts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace fennlow::social {

enum class Vertical { yes, no, unknown };

struct ReadPost {
  std::optional<double> duration;
  std::optional<uint64_t> views;
  std::optional<uint64_t> likes;
  std::optional<uint64_t> comments;
  std::optional<uint64_t> shares;
  std::optional<uint64_t> saves;
  std::optional<uint64_t> reach;
  std::optional<uint64_t> watch_minutes;
  std::optional<uint64_t> subscribers;
  std::string remote_id;
  std::string title;
  std::optional<std::string> url;
  std::optional<std::string> thumb_url;
  int64_t published_at = 0;
  Vertical vertical = Vertical::unknown;
};

// Days from 1970-01-01 to a proleptic Gregorian date (negative before it).
int64_t days_from_civil(int64_t year, unsigned month, int64_t day);
// Unix seconds of "YYYY-MM-DDTHH:MM:SS[.fff][Z|±HH:MM]"; none when it does not read.
std::optional<int64_t> parse_timestamp(std::string_view text);

std::optional<ReadPost> read_tiktok_video(const Json& item);
std::vector<ReadPost> parse_tiktok_videos(const Json& answer);

// The account's handle shapes the post's web address.
std::optional<ReadPost> read_x_tweet(const Json& tweet, const Json& media, const std::vector<std::string>& known_ids,
                                     const std::optional<std::string>& handle);
std::vector<ReadPost> parse_x_tweets(const Json& answer, const std::vector<std::string>& known_ids,
                                     const std::optional<std::string>& handle);

std::optional<ReadPost> read_linkedin_post(const Json& element, const std::vector<std::string>& known_ids);
std::vector<ReadPost> parse_linkedin_post(const Json& answer, const std::vector<std::string>& known_ids);
// The numbers of one share-statistics element.
ReadPost parse_linkedin_share_statistics(const Json& element);

// Shares ("urn:li:share:…") and the others, each in the given order.
std::pair<std::vector<ReadPost>, std::vector<ReadPost>> split_linkedin_posts(const std::vector<ReadPost>& posts);
// A text percent-encoded: letters, digits and "*-._" kept, space as "+".
std::string percent_encode_text(std::string_view text);
// The posts' ids, each percent-encoded, joined with ",".
std::string percent_encode(const std::vector<ReadPost>& posts);
// The sum of an object's members that are non-negative integers.
uint64_t sum_json_counts(const Json& object);

// A member of an object; null for a non-object or a missing member.
const Json& member(const Json& value, const char* key);
// A count: a non-negative integer; none otherwise.
std::optional<uint64_t> count_of(const Json& value);

}  // namespace fennlow::social
