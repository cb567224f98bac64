/*
 * Puts one video on X and publishes a post with it, so built that a run which stopped partway can
 * be continued. Values in the run's session record decide where work starts: a post id ends the
 * run at once, a media id and segment index resume the sending, and the finalized and processing
 * values skip steps already done. The order is fixed: initialize, append the segments, finalize,
 * poll until the media is ready, then create the post. The small functions ahead of it work out
 * ranges, text, address and poll wait without touching the run.
 */
#include "social/uploads/networks/x_upload.h"

#include "social/errors.h"
#include "social/readers.h"
#include "social/uploads/networks/ranges.h"
#include "social/uploads/networks/transport.h"
#include "social/uploads/publish_checks.h"

namespace fennlow::social {

// Rounds up without adding to `size` first, which could overflow: 10 MiB gives 2 full segments and
// 1 for the rest, and 0 bytes give 0.
uint64_t x_segment_count(uint64_t size) { return size / kXSegment + (size % kXSegment ? 1 : 0); }

ByteRange x_segment(uint64_t size, uint64_t index) {
  // The index is compared with the quotient before it is multiplied, so a huge one can't overflow
  // the product and gives an empty range at `size`. For 10 MiB, index 2 gives 8 MiB to 10 MiB and
  // index 3 gives an empty range.
  const uint64_t start = index > size / kXSegment ? size : std::min(size, index * kXSegment);
  return {start, std::min(size, start + kXSegment)};
}

std::string x_post_text(const std::string& caption, const std::string& title) {
  // The caption goes out with its outer white space kept. caption_count makes the same choice, so
  // the length check measures the text that is posted.
  if (!is_all_caption_space(caption)) return caption;
  return std::string(trim_caption_space(title));
}

std::string x_post_address(const std::string& web, const std::optional<std::string>& handle, const std::string& id) {
  const std::string& given = handle ? *handle : std::string();
  // Skips all leading "@" signs: "@@name" gives "name", while a missing handle, an empty one or
  // "@" alone ends in the "i/web" form.
  const size_t at_end = given.find_first_not_of('@');
  const std::string who = at_end == std::string::npos ? std::string() : given.substr(at_end);
  return web + "/" + (who.empty() ? std::string("i/web") : who) + "/status/" + id;
}

uint64_t x_poll_wait(const Json& check_after_secs) {
  const auto n = count_of(check_after_secs);
  if (!n) return 2;
  return std::clamp<uint64_t>(*n, 1, 30);
}

}  // namespace fennlow::social

namespace fennlow::social {

namespace {

constexpr Platform kX = Platform::x;
constexpr int kMostPolls = 120;

const Json& processing_info(const Json& body) { return member(member(body, "data"), "processing_info"); }

}  // namespace

Result<PostOutcome> upload_x_video(UploadRun& run) {
  const int64_t now = now_seconds();
  const std::string& api = run.net.origins.x_api;
  if (auto post = session_string(run, "post")) {
    // Posted in an earlier run that ended before its address was made.
    FEN_TRY(account, find_social_account(run.net, run.account));
    return PostOutcome{*post, x_post_address(run.net.origins.x_web, account.handle, *post)};
  }
  // Asked before any upload work, so a refusal costs no transfer.
  if (auto refused = unfinished_publishing(run, kX)) return *refused;
  const auto stored_media = session_string(run, "mediaId");
  const auto expires = session_int(run, "expiresAt");
  // An expired media id still counts once finalized, since no more segments have to go to it. An
  // id stored without an expiry is kept too.
  if (!stored_media || (expires && *expires < now && !session_true(run, "finalized"))) {
    FEN_TRY(token, run_token(run));
    Json body = Json::object();
    body["media_category"] = "tweet_video";
    body["media_type"] = video_mime_for_extension(run.file.string());
    body["total_bytes"] = run.size;
    FEN_TRY(answer, run_send(run, json_request("POST", api + "/2/media/upload/initialize", body, token)));
    if (!success(answer)) return answer_error(kX, answer);
    const Json parsed = parse_json_body(answer.body);
    const Json& id = member(member(parsed, "data"), "id");
    if (!id.is_string() || !checked_path_segment(id.get<std::string>()))
      return platform_error("X didn't start the upload.");
    const Json& life = member(member(parsed, "data"), "expires_after_secs");
    // A minute is taken off, and `now` was read before the request, so the stored time errs early:
    // 3600 seconds become 3540. Without a whole number in the answer, one day less a minute is
    // used.
    const int64_t lifetime = life.is_number_integer() ? life.get<int64_t>() - 60 : 86'340;
    session_set(run, "mediaId", id.get<std::string>());
    session_set(run, "expiresAt", now + lifetime);
    // A new media id holds no segments yet, so the index left by an expired one must go back to 0.
    session_set(run, "segment", 0);
    run.sent = 0;
    store_run(run);
  }
  const std::string media = session_string(run, "mediaId").value_or("");
  const auto media_segment = checked_path_segment(media);
  if (!media_segment) return platform_error("X didn't start the upload.");
  const std::string media_path = api + "/2/media/upload/" + *media_segment;

  const uint64_t count = x_segment_count(run.size);
  for (uint64_t index = session_count(run, "segment").value_or(0); index < count; ++index) {
    if (run.signal != nullptr) {
      if (auto stop = read_stop_signal(*run.signal)) return *stop;
    }
    const auto range = x_segment(run.size, index);
    report_progress(run, range.start);
    // Just the size of `checked` is used below; the form is given the file and an offset. A
    // failure here ends the run before the segment's request is made.
    FEN_TRY(checked, file_body(run, range.start, range.end));
    FEN_TRY(token, run_token(run));
    auto form = multipart_new();
    multipart_add_text(form, "segment_index", std::to_string(index));
    multipart_add_file(form, "media", "segment.bin", run.file, range.start, checked->size());
    auto done = multipart_finish(std::move(form));
    SocialRequest r;
    r.method = "POST";
    r.url = media_path + "/append";
    r.headers = {bearer(token), "content-type: " + done.content_type};
    attach_body(r, std::make_shared<StreamedBody>(std::move(done.body)));
    r.timeout = kChunkTimeout;
    FEN_TRY(answer, run_send(run, r));
    if (!success(answer)) return answer_error(kX, answer);
    // Moves on only after a success answer, so a segment that failed keeps its index for the next
    // run.
    session_set(run, "segment", index + 1);
    report_progress(run, range.end);
  }
  set_processing(run);

  if (!session_true(run, "finalized")) {
    FEN_TRY(token, run_token(run));
    SocialRequest r;
    r.method = "POST";
    r.url = media_path + "/finalize";
    r.headers = {bearer(token)};
    FEN_TRY(answer, run_send(run, r));
    if (!success(answer)) return answer_error(kX, answer);
    const Json parsed = parse_json_body(answer.body);
    const Json& state = member(processing_info(parsed), "state");
    session_set(run, "finalized", true);
    // No state in the answer means there is nothing to wait for, so the polling below is skipped.
    session_set(run, "processing", state.is_string() ? state.get<std::string>() : std::string("succeeded"));
    store_run(run);
  }
  // Also reached by a run that was finalized earlier and stopped while waiting; it polls again
  // with a new count.
  if (session_string(run, "processing") != "succeeded") {
    for (int poll = 0;; ++poll) {
      // Reached after 120 polls and as many waits: about 4 minutes of waiting at the default 2
      // seconds, up to an hour at 30.
      if (poll == kMostPolls) return platform_error("X took too long to get the video ready. Try again later.");
      FEN_TRY(token, run_token(run));
      SocialRequest r;
      r.url = api + "/2/media/upload" + query({{"media_id", media}, {"command", "STATUS"}});
      r.headers = {bearer(token)};
      FEN_TRY(answer, run_send(run, r));
      if (!success(answer)) return answer_error(kX, answer);
      const Json parsed = parse_json_body(answer.body);
      const Json& info = processing_info(parsed);
      const Json& state = member(info, "state");
      const std::string s = state.is_string() ? state.get<std::string>() : "succeeded";
      if (s == "succeeded") {
        session_set(run, "processing", "succeeded");
        store_run(run);
        break;
      }
      if (s == "failed") {
        const Json& message = member(member(info, "error"), "message");
        return platform_error(
            "X couldn't use the video: " +
            (message.is_string() ? message.get<std::string>() : std::string("it couldn't be processed")) + ".");
      }
      if (auto stop = wait_before_next_poll(run, std::chrono::seconds(x_poll_wait(member(info, "check_after_secs"))))) {
        return *stop;
      }
    }
  }

  FEN_TRY(token, run_token(run));
  Json post = Json::object();
  post["media"] = Json{{"media_ids", Json::array({media})}};
  post["text"] = x_post_text(run.request.caption, run.request.title);
  FEN_TRY(answer, send_publishing(run, kX, json_request("POST", api + "/2/tweets", post, token)));
  if (!success(answer)) return answer_error(kX, answer);
  const Json posted = parse_json_body(answer.body);
  const Json& id = member(member(posted, "data"), "id");
  if (!id.is_string()) return platform_error("X didn't say where the post is.");
  // Stored before the account lookup: if that fails, the next run finds the id and has just the
  // address left to make.
  session_set(run, "post", id.get<std::string>());
  store_run(run);
  FEN_TRY(account, find_social_account(run.net, run.account));
  return PostOutcome{id.get<std::string>(),
                     x_post_address(run.net.origins.x_web, account.handle, id.get<std::string>())};
}

}  // namespace fennlow::social
