#pragma once
// LinkedIn's video upload: the parts its initialisation dictates, the post's
// commentary in LinkedIn's little markup, its visibility and its id.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "social/retry.h"
#include "social/uploads/networks/protocol_run.h"

namespace fennlow::social {

struct LinkedInPart {
  std::string url;
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
};

Json linkedin_parts_json(const std::vector<LinkedInPart>& parts);
// The stored list: a member of the wrong type reads as empty text or 0.
std::vector<LinkedInPart> linkedin_parts_from_json(const Json& parts);

// The bounds of one upload instruction: firstByte ≤ lastByte < size, at most
// 64 MiB, and after the previous part's last byte; else platform "LinkedIn
// sent upload steps Fennlow doesn't understand.".
Result<LinkedInPart> linkedin_part(const Json& instruction, uint64_t size, std::optional<uint64_t> previous_last,
                                   std::string url);

std::string linkedin_commentary(std::string_view caption);
// "CONNECTIONS" only for exactly that privacy on a member's post.
std::string linkedin_visibility(const std::string& privacy, const std::string& author);
// The "x-restli-id" header when it is visible ASCII, else the body's text "id".
std::optional<std::string> linkedin_post_id(const Answer& answer);
Json linkedin_post_body(const std::string& author, const std::string& caption, const std::string& privacy,
                        const std::string& video, const std::string& title);
Json linkedin_initialize_body(const std::string& author, uint64_t size);
Result<PostOutcome> upload_linkedin_video(UploadRun& run);

Json linkedin_finalize_body(const std::string& video, const std::string& upload_token, const Json& etags);

}  // namespace fennlow::social
