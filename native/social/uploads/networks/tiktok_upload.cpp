/*
 * Uploads a video to TikTok and follows it until it is posted, delivered to the inbox or still
 * pending when polling ends. The init announces a chunk plan and stores the publish id, the upload
 * address, its time and chunk 0 in the record; the PUTs then follow the same plan and advance
 * "chunk". An address that is too old or no longer accepted leads to a new init, which starts the
 * file over. Once "uploaded" is stored, a resumed run skips straight to the status requests.
 */
#include "social/uploads/networks/tiktok_upload.h"

#include <algorithm>

#include "social/errors.h"
#include "social/readers.h"
#include "social/uploads/networks/ranges.h"
#include "social/uploads/networks/transport.h"

namespace fennlow::social {

namespace {
constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kSingleChunk = 5 * kMiB;
constexpr uint64_t kMostChunks = 1000;
}  // namespace

// The division rounds down and the remainder joins the last chunk: 25 MiB gives two chunks, 0–10
// and 10–25 MiB. A 7 MiB file divides to 0, which the max turns into one chunk holding the whole
// file.
TikTokChunkPlan tiktok_chunk_plan(uint64_t size) {
  if (size <= kSingleChunk) return {size, 1};
  // Takes the smallest chunk that keeps the count within 1000. For 20480 MiB, 10 MiB would need
  // 2048 chunks and 20 MiB 1024, so 40 MiB is chosen with 512.
  for (const uint64_t chunk : {10 * kMiB, 20 * kMiB, 40 * kMiB, 64 * kMiB}) {
    if (size / chunk <= kMostChunks) return {chunk, std::max<uint64_t>(size / chunk, 1)};
  }
  return {64 * kMiB, size / (64 * kMiB)};
}

ByteRange tiktok_chunk(const TikTokChunkPlan& plan, uint64_t size, uint64_t index) {
  const uint64_t start = std::min(size, index * plan.chunk_size);
  // The last chunk must end at `size` and not at a multiple of the chunk size, or the remainder
  // left by the plan would never be sent.
  const uint64_t end = index + 1 >= plan.count ? size : std::min(size, (index + 1) * plan.chunk_size);
  return {start, end};
}

Json tiktok_source_info(uint64_t size) {
  const auto plan = tiktok_chunk_plan(size);
  Json j = Json::object();
  j["chunk_size"] = plan.chunk_size;
  j["source"] = "FILE_UPLOAD";
  j["total_chunk_count"] = plan.count;
  j["video_size"] = size;
  return j;
}

}  // namespace fennlow::social

namespace fennlow::social {

namespace {

constexpr int kMostStatusRequests = 80;

}  // namespace

Result<Json> post_tiktok_json(SocialNet& net, const std::string& token, const std::string& path, const Json& body,
                              const StopSignal* signal) {
  FEN_TRY(answer,
          send_social_with_retry(net, json_request("POST", net.origins.tiktok_api + path, body, token), signal));
  return tiktok_error_message(parse_json_body(answer.body), answer.status);
}

Json tiktok_init_body(const PostRequest& request, uint64_t size) {
  Json body = Json::object();
  // A draft carries no post details, and `upload_tiktok_init` sends it to the inbox path to match.
  if (!request.draft) {
    Json post = Json::object();
    post["brand_content_toggle"] = request.brand_content;
    post["brand_organic_toggle"] = request.brand_organic;
    post["disable_comment"] = request.disable_comment;
    post["disable_duet"] = request.disable_duet;
    post["disable_stitch"] = request.disable_stitch;
    post["privacy_level"] = request.privacy;
    post["title"] = request.caption;
    if (request.cover_ms) post["video_cover_timestamp_ms"] = *request.cover_ms;
    body["post_info"] = post;
  }
  body["source_info"] = tiktok_source_info(size);
  return body;
}

// Nothing is recorded until both the id and the address have been read and the address has passed
// its check. A failed init therefore leaves the previous record untouched.
Status upload_tiktok_init(UploadRun& run) {
  const Json body = tiktok_init_body(run.request, run.size);
  const char* path = run.request.draft ? "/v2/post/publish/inbox/video/init/" : "/v2/post/publish/video/init/";
  FEN_TRY(token, run_token(run));
  FEN_TRY(answer, post_tiktok_json(run.net, token, path, body, run.signal));
  const Json& data = member(answer, "data");
  const Json& id = member(data, "publish_id");
  const Json& url = member(data, "upload_url");
  if (!id.is_string() || !url.is_string()) return platform_error("TikTok didn't start the upload.");
  FEN_TRY(checked, run.check_url(url.get<std::string>(), run.net.origins.tiktok_upload_suffixes));
  session_set(run, "publishId", id.get<std::string>());
  session_set(run, "uploadUrl", checked);
  session_set(run, "urlAt", now_seconds());
  // Chunks accepted at an earlier address don't count for this one, so the position and `sent`
  // both return to 0 and are stored together with the new address.
  session_set(run, "chunk", 0);
  run.sent = 0;
  store_run(run);
  return ok_status();
}

// The plan is worked out again from the size, so the recorded index still points at the same bytes
// after a restart. The PUTs carry no access token; the address alone ties them to the upload.
Result<bool> upload_tiktok_chunks(UploadRun& run) {
  const auto plan = tiktok_chunk_plan(run.size);
  const auto address = session_string(run, "uploadUrl");
  if (!address) return false;
  const std::string type = video_mime_for_extension(run.file.string());
  for (uint64_t index = session_count(run, "chunk").value_or(0); index < plan.count; ++index) {
    if (run.signal != nullptr) {
      if (auto stop = read_stop_signal(*run.signal)) return *stop;
    }
    const auto range = tiktok_chunk(plan, run.size, index);
    report_progress(run, range.start);
    FEN_TRY(body, file_body(run, range.start, range.end));
    SocialRequest r;
    r.method = "PUT";
    r.url = *address;
    r.headers = {"content-type: " + type, "content-range: " + content_range(range.start, range.end, run.size)};
    attach_body(r, body);
    r.timeout = kChunkTimeout;
    FEN_TRY(answer, run_send(run, r));
    // These answers mean the address no longer serves, which a new init can cure, so they are
    // reported as false and not as an error.
    if (answer.status == 403 || answer.status == 404 || answer.status == 410) return false;
    if (!success(answer)) return answer_error(Platform::tiktok, answer);
    // Records the next index to send, not the one just sent, so a resumed run doesn't repeat an
    // accepted chunk once this is stored.
    session_set(run, "chunk", index + 1);
    report_progress(run, range.end);
  }
  return true;
}

Result<Json> fetch_tiktok_publish_status(UploadRun& run, const std::string& publish_id) {
  FEN_TRY(token, run_token(run));
  return post_tiktok_json(run.net, token, "/v2/post/publish/status/fetch/", Json{{"publish_id", publish_id}},
                          run.signal);
}

Result<PostOutcome> upload_tiktok(UploadRun& run) {
  if (!session_true(run, "uploaded")) {
    const bool young = session_string(run, "publishId") &&
                       now_seconds() - session_int(run, "urlAt").value_or(0) <= kTikTokAddressReuse;
    // A record without "urlAt" counts from 0 and so reads as far too old, which leads to a new
    // init. An age of exactly 3300 seconds still keeps the address.
    if (!young) FEN_CHECK(upload_tiktok_init(run));
    FEN_TRY(whole, upload_tiktok_chunks(run));
    if (!whole) {
      // The new init has reset "chunk", so this second pass sends the file from its beginning. A
      // second refusal ends the job instead of looping.
      FEN_CHECK(upload_tiktok_init(run));
      FEN_TRY(again, upload_tiktok_chunks(run));
      if (!again) return platform_error("TikTok stopped taking the upload. Try again.");
    }
    session_set(run, "uploaded", true);
    store_run(run);
  }
  set_processing(run);
  // Read after the transfer, because a renewed init replaces the publish id.
  const auto publish_id = session_string(run, "publishId");
  if (!publish_id) return platform_error("TikTok lost the upload.");
  // With no final status, the waits add up to 224 seconds over the first 14 rounds and 66 * 30 =
  // 1980 over the rest, about 37 minutes apart from the requests themselves.
  for (int i = 0; i < kMostStatusRequests; ++i) {
    FEN_TRY(answer, fetch_tiktok_publish_status(run, *publish_id));
    const Json& data = member(answer, "data");
    const Json& status = member(data, "status");
    // A missing or unknown status matches none of the cases below and simply leads to another
    // wait.
    const std::string s = status.is_string() ? status.get<std::string>() : "";
    if (s == "FAILED") {
      const Json& reason = member(data, "fail_reason");
      std::string why = reason.is_string() ? reason.get<std::string>() : "no reason given";
      std::replace(why.begin(), why.end(), '_', ' ');
      return platform_error("TikTok couldn't post it: " + why + ".");
    }
    if (s == "SEND_TO_USER_INBOX") {
      add_run_note(run, "It is in your TikTok inbox. Open TikTok to finish and post it.");
      return PostOutcome{*publish_id, std::nullopt};
    }
    if (s == "PUBLISH_COMPLETE") {
      // The key's spelling is TikTok's own; correcting it would lose the id. The first entry is
      // used and may be a number or a string.
      const Json& ids = member(data, "publicaly_available_post_id");
      std::optional<std::string> public_id;
      if (ids.is_array() && !ids.empty()) {
        if (auto n = count_of(ids[0])) {
          public_id = std::to_string(*n);
        } else if (ids[0].is_string()) {
          public_id = ids[0].get<std::string>();
        }
      }
      FEN_TRY(account, find_social_account(run.net, run.account));
      std::optional<std::string> url;
      // A link needs both the public id and the account's handle; without either, the post still
      // counts as done but has no address.
      if (public_id && account.handle)
        url = run.net.origins.tiktok_web + "/" + *account.handle + "/video/" + *public_id;
      if (!public_id || run.request.privacy == "SELF_ONLY") add_run_note(run, "It is on TikTok, visible only to you.");
      // The publish id stands in when TikTok names no public post, so the outcome always has an
      // id.
      return PostOutcome{public_id.value_or(*publish_id), url};
    }
    if (auto stop = wait_before_next_poll(run, status_poll_wait(i))) return *stop;
  }
  // Running out of status requests is not a failure: the file is with TikTok, and an error here
  // would invite a second upload of the same video.
  add_run_note(run, "TikTok is still working on it. It will appear on your profile when it's ready.");
  return PostOutcome{*publish_id, std::nullopt};
}

}  // namespace fennlow::social
