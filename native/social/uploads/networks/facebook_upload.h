#pragma once
// Facebook's two upload protocols: the Page video (a start, transfers of the
// ranges Facebook names, a finish, all to the Page's videos) and the Reel
// (a start, the resumable transfer, a finish and status polling).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "social/uploads/networks/protocol_run.h"
#include "social/uploads/networks/tiktok_upload.h"

namespace fennlow::social {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// A count Facebook may write as a JSON integer or as decimal digits.
std::optional<uint64_t> facebook_count(const Json& value);

// The range a start or transfer answer names ("start_offset", "end_offset").
// After a transfer of a range starting at `sent_from`, a range that still has
// bytes to send must start after it; such a range holds at most 64 MiB.
// Anything else is platform "Facebook lost track of the upload.".
Result<ByteRange> facebook_next_range(const Json& answer, std::optional<uint64_t> sent_from, uint64_t size);

// The finish form of a Page video.
FormPairs facebook_video_finish_form(const std::string& session_id, const std::string& caption,
                                     const std::string& token, const std::string& title,
                                     std::optional<int64_t> publish_at);
// The finish form of a Reel.
FormPairs facebook_reel_finish_form(const std::string& video_id, const std::string& caption, const std::string& token,
                                    const std::string& title, std::optional<int64_t> publish_at);

}  // namespace fennlow::social

namespace fennlow::social {

// The Page video (the request's `asReel` false) and the Reel.
Result<PostOutcome> upload_facebook_video(UploadRun& run);
Result<PostOutcome> upload_facebook_reel(UploadRun& run);

}  // namespace fennlow::social
