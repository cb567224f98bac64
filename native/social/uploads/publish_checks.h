#pragma once
// What each network takes before a job is made for it: the counting rule
// (the same on the page, so a sheet the page calls ready is never refused
// here), the length and size limits, the scheduling windows and each
// network's required choices.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.h"
#include "social/platforms.h"
#include "social/uploads/upload_jobs.h"

namespace fennlow::social {

// White space and word characters as the page's publish check reads them
// (JavaScript's \s and trim, and [\p{L}\p{N}_]), so both sides count and
// post alike: U+FEFF is white space there, U+0085 is not, and "²" is a number.
bool is_caption_space(char32_t c);
bool is_all_caption_space(std::string_view text);
std::string_view trim_caption_space(std::string_view text);
bool is_letter_or_number(char32_t c);

// Unicode code points (an invalid byte counts as one).
size_t code_points(std::string_view text);
// The count a network's caption limit applies to. X counts the text it will
// post (the caption, or the trimmed title when the caption is blank) with
// each http(s) link as 23; the others count the caption as written.
size_t caption_count(Platform p, const PostRequest& request);
// "#" or "@" at the start or after white space, followed by a letter, digit or "_".
size_t count_hashtags(std::string_view text);
size_t count_mentions(std::string_view text);
// The tags as YouTube counts them: their characters, 2 more for a tag with a
// space (it is quoted), and one between each two.
size_t youtube_tags_length(const std::vector<std::string>& tags);

struct NetworkLimits {
  size_t caption;
  uint64_t file_size;
  int64_t earliest;  // seconds from now
  int64_t latest;
};
NetworkLimits network_limits(Platform p);

// The first refusal of one target, or none.
std::optional<AppError> check_post_request(Platform p, const PostRequest& request, uint64_t file_size, int64_t now);

}  // namespace fennlow::social
