#pragma once
// X's chunked media upload: 4 MiB segments, the post's text, its address.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "social/uploads/networks/protocol_run.h"
#include "social/uploads/networks/tiktok_upload.h"

namespace fennlow::social {

inline constexpr uint64_t kXSegment = 4ull * 1024 * 1024;

uint64_t x_segment_count(uint64_t size);
ByteRange x_segment(uint64_t size, uint64_t index);
// The caption when it holds anything but white space, else the trimmed title.
std::string x_post_text(const std::string& caption, const std::string& title);
// The web site, "/", the handle without leading "@" (or "i/web"), "/status/", the id.
std::string x_post_address(const std::string& web, const std::optional<std::string>& handle, const std::string& id);
// The wait before the next status poll: check_after_secs, 0 read as 1, at most 30; 2 when absent.
uint64_t x_poll_wait(const Json& check_after_secs);

}  // namespace fennlow::social

namespace fennlow::social {

Result<PostOutcome> upload_x_video(UploadRun& run);

}  // namespace fennlow::social
