#pragma once
// What every network's upload shares: reading a chunk of the video, telling
// the page how much a network has confirmed, checking an upload address a
// network hands back before any byte goes there, and the video's MIME type.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/download_client.h"
#include "net/external_link.h"
#include "social/social_net.h"
#include "social/uploads/upload_jobs.h"
#include "social/uploads/upload_queue.h"

namespace fennlow::social {

inline constexpr const char* kUntrustedUploadAddress = "The network sent an upload address Fennlow doesn't trust";

// Bytes start … end − 1 of the job's file, read from a handle of its own;
// a file shorter than that is io "unexpected end of file".
Result<std::string> read_upload_chunk(const Job& job, uint64_t start, uint64_t end);

// A chunk as a request body: streamed from the file by each try, never
// copied whole into memory. A file that became shorter ends the request.
struct UploadChunk {
  std::string path;
  uint64_t start = 0;
  uint64_t end = 0;
};
// Makes `request` send the chunk as its body.
void attach_upload_chunk(SocialRequest& request, const UploadChunk& chunk);

// Whether an open file is one of the program's own private files (state and
// secrets), by the file the descriptor really names.
bool names_private_file(const SocialNet& net, int fd);

// A small file that goes with a job (a thumbnail): a regular file, not one of
// the program's own, at most `limit` bytes (else `too_big`), read whole.
Result<std::string> read_upload_side_file(SocialNet& net, const std::string& path, uint64_t limit,
                                          const AppError& too_big);

// `sent` becomes min(confirmed, size); the job is stored and the page told.
void report_upload_progress(SocialNet& net, Job& job, uint64_t confirmed, const UploadNotifier& notifier);

// An https address (default port, no user) on one of the trusted domains, or,
// with https-only off, a plain http address of 127.0.0.1. Answers the parsed
// address whose text the transfer uses; refusals are platform errors.
Result<net::AdmittedLink> check_upload_url(bool https_only, std::string_view text,
                                           const std::vector<std::string>& trusted_suffixes);

// "video/quicktime" for .mov, "video/webm" for .webm, else "video/mp4".
std::string video_mime_for_extension(std::string_view path);

}  // namespace fennlow::social
