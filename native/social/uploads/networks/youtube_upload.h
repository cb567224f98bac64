#pragma once
// YouTube's resumable upload: a session address, chunks of 8 MiB sent with
// PUT, a status query that tells how much YouTube already has, then the
// custom thumbnail and the playlist, each once. Everything a later run needs
// to continue lives in the job's resume record.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/json.h"
#include "base/result.h"
#include "social/uploads/upload_runner.h"

namespace fennlow::social {

inline constexpr uint64_t kYoutubeChunk = 8 * 1024 * 1024;
inline constexpr uint64_t kLargestThumbnail = 2 * 1024 * 1024;
inline constexpr const char* kYoutubeLostTrack = "YouTube lost track of the upload.";

// What an answer to a chunk or a status query means.
struct ChunkDone {
  Json body;
};
struct ChunkIncomplete {
  uint64_t next = 0;
};
struct ChunkGone {};
using ChunkStatus = std::variant<ChunkDone, ChunkIncomplete, ChunkGone, AppError>;
ChunkStatus youtube_chunk_status(uint16_t status, const std::optional<std::string>& range, const Json& body);

// The session request's JSON.
Json youtube_session_json(const PostRequest& request);
// Unix seconds as 2030-01-31T09:00:00Z.
std::string rfc3339_utc(int64_t seconds);
// The domains YouTube's upload addresses may lie on.
const std::vector<std::string>& youtube_upload_domains();

Result<std::string> create_youtube_session(RunningJob& running);
Result<std::string> finish_youtube_upload(RunningJob& running, const Json& body);
Result<PostResult> upload_youtube(RunningJob& running);

}  // namespace fennlow::social
