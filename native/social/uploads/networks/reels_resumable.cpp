/*
 * Finds where a new Reel's file should go and sends the file there in sequential chunks.
 * `resumable_target` only returns the id and the checked address, leaving it to the caller to
 * record them. `send_resumable_chunks` takes such an address and moves the record's "offset"
 * forward after each accepted chunk, so a later run goes on from the last one confirmed.
 */
#include "social/uploads/networks/reels_resumable.h"

#include "social/errors.h"
#include "social/readers.h"
#include "social/uploads/networks/ranges.h"

namespace fennlow::social {

Result<ResumableTarget> resumable_target(UploadRun& run, const Json& answer, const char* id_key, const char* url_key,
                                         const std::string& fallback_path, const char* no_id) {
  const Json& id = member(answer, id_key);
  const auto segment = id.is_string() ? checked_path_segment(id.get<std::string>()) : std::nullopt;
  if (!segment) return platform_error(no_id);
  const Json& given = member(answer, url_key);
  const std::string address =
      given.is_string() ? given.get<std::string>() : run.net.origins.facebook_upload + fallback_path + *segment;
  FEN_TRY(checked, run.check_url(address, run.net.origins.facebook_upload_suffixes));
  // The id goes back as the network wrote it; its path-segment form serves only the fallback
  // address.
  return ResumableTarget{id.get<std::string>(), std::move(checked)};
}

// An offset at or past the file size sends nothing and succeeds, which is how a resumed run passes
// a finished transfer.
Status send_resumable_chunks(const std::string& address, UploadRun& run, Platform network) {
  uint64_t offset = session_count(run, "offset").value_or(0);
  while (offset < run.size) {
    if (run.signal != nullptr) {
      if (auto stop = read_stop_signal(*run.signal)) return *stop;
    }
    report_progress(run, offset);
    const uint64_t start = std::min(offset, run.size);
    // Comparing what is left avoids adding past the end: 20 MiB goes as 0–8, 8–16 and 16–20 MiB.
    const uint64_t end = run.size - start > kResumableChunk ? start + kResumableChunk : run.size;
    FEN_TRY(body, file_body(run, start, end));
    // Asked for again per chunk, because a long transfer can outlast one access token.
    FEN_TRY(token, run_token(run));
    SocialRequest r;
    r.method = "POST";
    r.url = address;
    r.headers = {"authorization: OAuth " + token, "offset: " + std::to_string(start),
                 "file_size: " + std::to_string(run.size), "content-type: application/octet-stream"};
    attach_body(r, body);
    r.timeout = kChunkTimeout;
    FEN_TRY(answer, run_send(run, r));
    if (!success(answer)) return answer_error(network, answer);
    offset = end;
    // Set before the report below, so the stored offset and the shown progress agree.
    session_set(run, "offset", offset);
    report_progress(run, offset);
  }
  return ok_status();
}

}  // namespace fennlow::social
