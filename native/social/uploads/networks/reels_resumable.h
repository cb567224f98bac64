#pragma once
// The resumable transfer to Facebook's upload host that Instagram Reels and
// Facebook Reels share: 8 MiB POSTs naming their offset, from the record's
// "offset" on.
#include <string>

#include "social/uploads/networks/protocol_run.h"

namespace fennlow::social {

inline constexpr uint64_t kResumableChunk = 8ull * 1024 * 1024;

// What a network answers when it creates the container or video that the
// file goes to: its id (kept to one path segment) and the upload address it
// names, or else the upload host's `fallback_path` + the id, checked before
// anything is stored. Without a text id: platform `no_id`.
struct ResumableTarget {
  std::string id;
  std::string address;
};
Result<ResumableTarget> resumable_target(UploadRun& run, const Json& answer, const char* id_key, const char* url_key,
                                         const std::string& fallback_path, const char* no_id);

Status send_resumable_chunks(const std::string& address, UploadRun& run, Platform network);

}  // namespace fennlow::social
