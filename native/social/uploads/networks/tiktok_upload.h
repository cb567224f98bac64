#pragma once
// TikTok's upload: the chunk plan that the init announces and the chunk PUTs
// follow, computed from the file size alone so a later run finds the same
// chunks.
#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace fennlow::social {

struct TikTokChunkPlan {
  uint64_t chunk_size = 0;
  uint64_t count = 1;
};

TikTokChunkPlan tiktok_chunk_plan(uint64_t size);

struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;  // exclusive
  bool operator==(const ByteRange&) const = default;
};

// Chunk `index` of the plan; the last one runs to the end of the file.
ByteRange tiktok_chunk(const TikTokChunkPlan& plan, uint64_t size, uint64_t index);

// "source_info" of the init.
Json tiktok_source_info(uint64_t size);

}  // namespace fennlow::social

#include "social/uploads/networks/protocol_run.h"

namespace fennlow::social {

// How long a stored upload address is used again.
inline constexpr int64_t kTikTokAddressReuse = 3300;

// TikTok's JSON request: the parsed answer, or its error.
Result<Json> post_tiktok_json(SocialNet& net, const std::string& token, const std::string& path, const Json& body,
                              const StopSignal* signal);
// The init body: "post_info" (unless a draft) and "source_info".
Json tiktok_init_body(const PostRequest& request, uint64_t size);
Status upload_tiktok_init(UploadRun& run);
// True when every chunk was accepted; false when a new address is needed.
Result<bool> upload_tiktok_chunks(UploadRun& run);
// One status request for the publish id.
Result<Json> fetch_tiktok_publish_status(UploadRun& run, const std::string& publish_id);
// The whole of a TikTok job: the address kept or renewed once, the chunks,
// then the publishing followed to its end.
Result<PostOutcome> upload_tiktok(UploadRun& run);

}  // namespace fennlow::social
