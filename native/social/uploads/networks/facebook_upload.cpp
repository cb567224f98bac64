/*
 * Uploads a video to a Facebook Page, as a Page video or as a reel, and publishes it. Both ways
 * record their progress in the run's session, so a run taken up again skips the steps already
 * recorded there. The Page video way sends the byte ranges Facebook names, one after another,
 * until none is left; the reel way hands the bytes to `send_resumable_chunks` and, after
 * publishing, polls until the reel is ready. Both publish through `finish_once`, which has to come
 * after the last byte.
 */
#include "social/uploads/networks/facebook_upload.h"

#include "social/errors.h"
#include "social/readers.h"
#include "social/uploads/networks/ranges.h"
#include "social/uploads/networks/reels_resumable.h"

namespace fennlow::social {

namespace {

AppError lost_track() { return platform_error("Facebook lost track of the upload."); }

}  // namespace

std::optional<uint64_t> facebook_count(const Json& value) {
  if (auto n = count_of(value)) return n;
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  // The largest 64-bit number has 20 digits, so longer text is refused unread.
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since an unsigned overflow would wrap silently. With n at
    // 1844674407370955161, a digit 5 still fits and gives the largest value, while a 6 is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

Result<ByteRange> facebook_next_range(const Json& answer, std::optional<uint64_t> sent_from, uint64_t size) {
  const auto start = facebook_count(member(answer, "start_offset"));
  const auto end = facebook_count(member(answer, "end_offset"));
  if (!start || !end) return lost_track();
  const ByteRange range{*start, *end};
  // Tested before the errors below, so that a closing answer isn't taken for a range that stands
  // still. For a file of 100 bytes, 100 to 100 is finished; after sending from 0, an answer of 0
  // to 50 is lost track, while the same answer to the start request, with no `sent_from`, is
  // accepted.
  const bool finished = range.start >= range.end || range.start >= size;
  if (finished) return range;
  // A range that does not move would be sent for ever, and one of gigabytes
  // would be read into a request at once.
  if (sent_from && range.start <= *sent_from) return lost_track();
  if (range.end - range.start > kLargestNetworkRange) return lost_track();
  return range;
}

FormPairs facebook_video_finish_form(const std::string& session_id, const std::string& caption,
                                     const std::string& token, const std::string& title,
                                     std::optional<int64_t> publish_at) {
  FormPairs f{
      {"upload_phase", "finish"}, {"upload_session_id", session_id}, {"description", caption}, {"access_token", token}};
  if (!title.empty()) f.emplace_back("title", title);
  // Without a time both fields are left out; the reel form below instead names its state in either
  // case.
  if (publish_at) {
    f.emplace_back("published", "false");
    f.emplace_back("scheduled_publish_time", std::to_string(*publish_at));
  }
  return f;
}

FormPairs facebook_reel_finish_form(const std::string& video_id, const std::string& caption, const std::string& token,
                                    const std::string& title, std::optional<int64_t> publish_at) {
  FormPairs f{{"upload_phase", "finish"}, {"video_id", video_id}, {"description", caption}, {"access_token", token}};
  if (!title.empty()) f.emplace_back("title", title);
  f.emplace_back("video_state", publish_at ? "SCHEDULED" : "PUBLISHED");
  if (publish_at) f.emplace_back("scheduled_publish_time", std::to_string(*publish_at));
  return f;
}

}  // namespace fennlow::social

namespace fennlow::social {

namespace {

constexpr Platform kFacebook = Platform::facebook;

Status store_offsets(UploadRun& run, const Json& answer, std::optional<uint64_t> sent_from) {
  // The answer is checked before either end is stored, so a bad one leaves the earlier range in
  // the session.
  FEN_TRY(range, facebook_next_range(answer, sent_from, run.size));
  session_set(run, "start", range.start);
  session_set(run, "end", range.end);
  return ok_status();
}

// The finish posts the video, so it goes once (see `mark_publishing`); any
// 2xx answer is success whatever its body.
Status finish_once(UploadRun& run, const std::string& address,
                   const std::function<FormPairs(const std::string& token)>& form) {
  // The post already went through in an earlier run, so success is reported without sending it
  // again.
  if (session_true(run, "finished")) return ok_status();
  if (auto refused = unfinished_publishing(run, kFacebook)) return *refused;
  // Fetched before `send_publishing`, so a failure to get a token ends the step while nothing has
  // been posted.
  FEN_TRY(token, run_token(run));
  FEN_TRY(answer, send_publishing(run, kFacebook, form_request("POST", address, form(token))));
  if (!success(answer)) return answer_error(kFacebook, answer);
  session_set(run, "finished", true);
  // Stored right after the success, since this record is what keeps a later run from posting the
  // video twice.
  store_run(run);
  return ok_status();
}

std::string text_or_empty(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

}  // namespace

Result<PostOutcome> upload_facebook_video(UploadRun& run) {
  const std::string page = page_id_from_key(run.account);
  const auto page_segment = checked_path_segment(page);
  if (!page_segment) return platform_error("That account isn't connected.");
  const std::string address = run.net.origins.facebook_video + "/" + *page_segment + "/videos";
  if (!session_string(run, "sessionId")) {
    FEN_TRY(token, run_token(run));
    FEN_TRY(answer, run_send(run, form_request("POST", address,
                                               {{"upload_phase", "start"},
                                                {"file_size", std::to_string(run.size)},
                                                {"access_token", token}})));
    if (!success(answer)) return answer_error(kFacebook, answer);
    const Json body = parse_json_body(answer.body);
    // The offsets go in before the session id: if they are refused, no "sessionId" is set, and the
    // next run asks for a new session instead of resuming one without a range.
    FEN_CHECK(store_offsets(run, body, std::nullopt));
    session_set(run, "sessionId", text_or_empty(member(body, "upload_session_id")));
    session_set(run, "videoId", text_or_empty(member(body, "video_id")));
    store_run(run);
  }
  const std::string session_id = session_string(run, "sessionId").value_or("");
  for (;;) {
    const uint64_t start = session_count(run, "start").value_or(0);
    const uint64_t end = session_count(run, "end").value_or(0);
    // The same end condition as in `facebook_next_range`, which lets a finished range through to
    // the session so that the loop stops here.
    if (start >= end || start >= run.size) break;
    if (run.signal != nullptr) {
      if (auto stop = read_stop_signal(*run.signal)) return *stop;
    }
    report_progress(run, start);
    // Facebook's range may reach past the file: with 1000 bytes and a range of 800 to 1200, bytes
    // 800 to 999 are sent.
    const uint64_t stop_at = std::min(end, run.size);
    // A stored range is checked like a fresh one: the record may come from a
    // file that was changed by hand.
    if (stop_at - start > kLargestNetworkRange) return platform_error("Facebook lost track of the upload.");
    // Asked for on each pass, not once before the loop, so that a token renewed during a long
    // upload can be picked up.
    FEN_TRY(token, run_token(run));
    auto form = multipart_new();
    multipart_add_text(form, "upload_phase", "transfer");
    multipart_add_text(form, "upload_session_id", session_id);
    multipart_add_text(form, "start_offset", std::to_string(start));
    multipart_add_text(form, "access_token", token);
    // Only the size of this body is used, for the part's length; the bytes themselves are added
    // from `run.file` in the next step.
    FEN_TRY(checked, file_body(run, start, stop_at));
    multipart_add_file(form, "video_file_chunk", "chunk.bin", run.file, start, checked->size());
    auto done = multipart_finish(std::move(form));
    SocialRequest r;
    r.method = "POST";
    r.url = address;
    // Must come from the same `multipart_finish` as the body, because it names the boundary that
    // separates the parts.
    r.headers = {"content-type: " + done.content_type};
    attach_body(r, std::make_shared<StreamedBody>(std::move(done.body)));
    r.timeout = kChunkTimeout;
    FEN_TRY(answer, run_send(run, r));
    if (!success(answer)) return answer_error(kFacebook, answer);
    // Passing `start` refuses an answer that doesn't move forward, so each pass either advances,
    // finishes or fails. The next range is Facebook's choice and need not begin at `stop_at`.
    FEN_CHECK(store_offsets(run, parse_json_body(answer.body), start));
    report_progress(run, session_count(run, "start").value_or(0));
  }
  set_processing(run);
  const std::string video_id = session_string(run, "videoId").value_or("");
  FEN_CHECK(finish_once(run, address, [&](const std::string& token) {
    return facebook_video_finish_form(session_id, run.request.caption, token, run.request.title,
                                      run.request.publish_at);
  }));
  return PostOutcome{video_id, run.net.origins.facebook_web + "/" + page + "/videos/" + video_id};
}

Result<PostOutcome> upload_facebook_reel(UploadRun& run) {
  const std::string page = page_id_from_key(run.account);
  const auto page_segment = checked_path_segment(page);
  if (!page_segment) return platform_error("That account isn't connected.");
  const std::string& graph = run.net.origins.facebook_graph;
  const std::string reels = graph + "/" + *page_segment + "/video_reels";
  // A stored id means the reel was already opened, so the start request is skipped. If the bytes
  // are all sent too, the host isn't asked for its count either.
  if (auto stored = session_string(run, "videoId")) {
    if (!session_true(run, "uploaded")) {
      // Ask the host how much it holds; any failure keeps the stored offset.
      const auto segment = checked_path_segment(*stored);
      auto token = run_token(run);
      if (segment && token.ok()) {
        SocialRequest r;
        r.url = graph + "/" + *segment + query({{"fields", "status"}, {"access_token", token.value()}});
        auto answer = run_send(run, r);
        if (answer.ok() && success(answer.value())) {
          const Json body = parse_json_body(answer.value().body);
          if (auto n = count_of(member(member(member(body, "status"), "uploading_phase"), "bytes_transferred"))) {
            // Capped so the offset can't lie past the end of the file: a count of 1200 for a file
            // of 1000 is stored as 1000.
            session_set(run, "offset", std::min(*n, run.size));
          }
        }
      }
    }
  } else {
    FEN_TRY(token, run_token(run));
    FEN_TRY(answer, run_send(run, form_request("POST", reels, {{"upload_phase", "start"}, {"access_token", token}})));
    if (!success(answer)) return answer_error(kFacebook, answer);
    FEN_TRY(target, resumable_target(run, parse_json_body(answer.body), "video_id", "upload_url",
                                     "/video-upload/v23.0/", "Facebook didn't start the upload."));
    session_set(run, "videoId", target.id);
    session_set(run, "uploadUrl", target.address);
    session_set(run, "offset", 0);
    // Id, address and offset are stored before the first byte goes out, so a run that breaks off
    // continues with this reel and doesn't open a second one.
    store_run(run);
  }
  const std::string video_id = session_string(run, "videoId").value_or("");
  const auto video_segment = checked_path_segment(video_id);
  // Checked for both ways into this point, a stored id and a new one, because the status address
  // below is built from it.
  if (!video_segment) return platform_error("Facebook didn't start the upload.");
  if (!session_true(run, "uploaded")) {
    FEN_CHECK(send_resumable_chunks(session_string(run, "uploadUrl").value_or(""), run, kFacebook));
    // Set only after all chunks went through; a run that stops between here and the finish then
    // goes straight to publishing.
    session_set(run, "uploaded", true);
    store_run(run);
  }
  set_processing(run);
  FEN_CHECK(finish_once(run, reels, [&](const std::string& token) {
    return facebook_reel_finish_form(video_id, run.request.caption, token, run.request.title, run.request.publish_at);
  }));
  bool ready = false;
  // The finish has been accepted by now, so an error or a stop in this loop leaves "finished" set,
  // and a later run comes straight back to polling without posting again. At most 60 answers are
  // read.
  for (int i = 0; i < 60 && !ready; ++i) {
    FEN_TRY(token, run_token(run));
    SocialRequest r;
    r.url = graph + "/" + *video_segment + query({{"fields", "status"}, {"access_token", token}});
    FEN_TRY(answer, run_send(run, r));
    if (!success(answer)) return answer_error(kFacebook, answer);
    const Json body = parse_json_body(answer.body);
    const Json& status = member(member(body, "status"), "video_status");
    // An answer without a text status ends the polling, and the upload still counts as posted.
    if (!status.is_string()) break;
    const auto& s = status.get_ref<const std::string&>();
    if (s == "ready" || s == "published" || s == "scheduled") {
      ready = true;
      break;
    }
    if (s == "error") {
      const Json& errors = member(member(member(body, "status"), "processing_phase"), "errors");
      // One arm is a temporary, so `first` is a copy that the reference keeps alive, and `message`
      // can refer into it. A missing or empty list gives a null, which leads to the general
      // wording below.
      const Json& first = errors.is_array() && !errors.empty() ? errors[0] : Json();
      const Json& message = member(first, "message");
      return platform_error(
          "Facebook couldn't post it: " +
          (message.is_string() ? message.get<std::string>() : std::string("it couldn't be processed")) + ".");
    }
    if (auto stop = wait_before_next_poll(run, status_poll_wait(i))) return *stop;
    // Reached only when the sixtieth answer wasn't ready either; the run still ends in success,
    // with this note to explain the delay.
    if (i == 59) add_run_note(run, "Facebook is still getting it ready. It will appear on the Page when it's done.");
  }
  return PostOutcome{video_id, run.net.origins.facebook_web + "/reel/" + video_id};
}

}  // namespace fennlow::social
