/*
 * Uploads one video to YouTube through a resumable session, then sets its thumbnail and adds it to
 * a playlist. The job's record drives it: a stored video id skips the transfer, and a stored
 * session address is first asked how far it got. Answers to chunks and to that query go through
 * the same interpreter, whose result moves the offset, ends the loop, opens a new session or fails
 * the job. The video id is stored before the extra steps run, so trouble there doesn't send the
 * video again.
 */
#include "social/uploads/networks/youtube_upload.h"

#include "base/lower.h"
#include "base/numbers.h"
#include "base/text.h"
#include "net/external_link.h"
#include "social/accounts/tokens.h"
#include "social/errors.h"
#include "social/readers.h"
#include "social/uploads/networks/transport.h"

namespace fennlow::social {

namespace {

constexpr std::chrono::milliseconds kChunkTimeLimit{300'000};
// Answers in a row that confirm nothing new before the upload counts as lost.
constexpr int kMostAnswersWithoutProgress = 5;

std::string upload_base(const SocialNet& net) { return net.origins.google_api + "/upload"; }

// The site a finished upload links to; a test build may name its fake instead.
std::string youtube_web() {
  // Trailing slashes are cut below because "/watch" is appended to this.
  std::string origin = net::test_build_setting("FENNLOW_SOCIAL_YOUTUBE_WEB").value_or("https://www.youtube.com");
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

// Takes the request by value since it adds the authorization header itself; callers leave that
// header out. The token is asked for at each call, so a long upload doesn't hang on the one it
// began with.
Result<Answer> send_youtube(RunningJob& running, SocialRequest request, Resend resend = Resend::usual) {
  FEN_TRY(token, fresh_access_token(running.net, running.job.account));
  request.headers.push_back(bearer(token));
  return send_social_with_retry(running.net, request, running.signal(), resend);
}

// The header's last byte is inclusive while `end` is not: 0 and 8388608 of 20000000 give "bytes
// 0-8388607/20000000".
std::string content_range_header(uint64_t start, uint64_t end, uint64_t size) {
  return "content-range: bytes " + std::to_string(start) + "-" + std::to_string(end - 1) + "/" + std::to_string(size);
}

// An empty PUT with "*" in place of a range sends no video bytes and asks how many have arrived. A
// resumed job needs this because its last chunk may have landed partly, or fully without the
// answer being seen.
Result<ChunkStatus> query_status(RunningJob& running, const std::string& address) {
  SocialRequest r;
  r.method = "PUT";
  r.url = address;
  r.headers = {"content-range: bytes */" + std::to_string(running.job.size), "content-length: 0"};
  FEN_TRY(answer, send_youtube(running, r));
  return youtube_chunk_status(answer.status, header_text(answer.headers, "range"), parse_json_body(answer.body));
}

// Reads the thumbnail path without testing it, so it may run only when one is set; run_extra sees
// to that through `wanted`. The type comes from the name alone: "A.PNG" is sent as PNG, and names
// without that ending as JPEG.
Status set_thumbnail(RunningJob& running, const std::string& video_id) {
  const std::string& path = *running.job.request.thumbnail;
  FEN_TRY(picture, read_upload_side_file(running.net, path, kLargestThumbnail,
                                         AppError::invalid("YouTube thumbnails must be under 2 MB")));
  const bool png = ascii_lower(path).ends_with(".png");
  SocialRequest r;
  r.method = "POST";
  r.url =
      upload_base(running.net) + "/youtube/v3/thumbnails/set" + query({{"videoId", video_id}, {"uploadType", "media"}});
  r.headers = {std::string("content-type: ") + (png ? "image/png" : "image/jpeg")};
  r.body = std::move(picture);
  FEN_TRY(answer, send_youtube(running, r));
  if (answer.status < 200 || answer.status > 299) {
    return platform_http_error(Platform::youtube, answer.status, parse_json_body(answer.body));
  }
  return ok_status();
}

// Needs a playlist id in the request, which `wanted` in run_extra ensures.
Status add_to_playlist(RunningJob& running, const std::string& video_id) {
  Json body = Json::object();
  body["snippet"]["playlistId"] = *running.job.request.playlist_id;
  body["snippet"]["resourceId"]["kind"] = "youtube#video";
  body["snippet"]["resourceId"]["videoId"] = video_id;
  SocialRequest r;
  r.method = "POST";
  r.url = running.net.origins.google_api + "/youtube/v3/playlistItems" + query({{"part", "snippet"}});
  r.headers = {"content-type: application/json"};
  r.body = dump_json(body);
  FEN_TRY(answer, send_youtube(running, r));
  if (answer.status < 200 || answer.status > 299) {
    return platform_http_error(Platform::youtube, answer.status, parse_json_body(answer.body));
  }
  return ok_status();
}

// An optional step after the video is up: its failure becomes a note, its
// flag is set either way, and the job goes on. A pause is no failure: the job
// pauses with the step still to do, and a resume starts from it.
Status run_extra(RunningJob& running, const char* flag, const char* note, bool wanted,
                 const std::function<Status()>& step) {
  // Set by an earlier run: a job that stopped after its thumbnail goes straight on to the
  // playlist.
  if (session_flag(running.job, flag)) return ok_status();
  if (wanted) {
    auto done = step();
    if (!done.ok() && done.error().kind == ErrorKind::Paused) return done.error();
    if (!done.ok()) add_job_note(running.job, note + user_message(done.error()));
  }
  set_session_flag(running.job, flag);
  running.update();
  return ok_status();
}

}  // namespace

// Turns an answer into the next move for the upload loop. 308 is the resumable protocol's "go on",
// and its range header names the last byte held: "bytes=0-8388607" gives next 8388608. A range
// that can't be read that way is an error, since a guessed offset could leave a hole in the video.
ChunkStatus youtube_chunk_status(uint16_t status, const std::optional<std::string>& range, const Json& body) {
  if (status == 200 || status == 201) return ChunkDone{body};
  if (status == 404 || status == 410) return ChunkGone{};
  if (status != 308) return platform_http_error(Platform::youtube, status, body);
  // A 308 without a range means that no byte has been kept, so sending starts at 0.
  if (!range) return ChunkIncomplete{0};
  const AppError lost = AppError::of(ErrorKind::Platform, kYoutubeLostTrack);
  std::string_view t = trim_space(*range);
  if (t.substr(0, 6) != "bytes=") return lost;
  t.remove_prefix(6);
  const size_t dash = t.find('-');
  if (dash == std::string_view::npos) return lost;
  // The loop keeps a single offset, which can stand only for bytes held without a gap from the
  // beginning.
  if (trim_space(t.substr(0, dash)) != "0") return lost;
  std::string_view last = trim_space(t.substr(dash + 1));
  // One leading "+" is accepted; a second sign, or no digits after it, is refused below.
  if (!last.empty() && last.front() == '+') last.remove_prefix(1);
  if (last.empty() || last.front() == '+' || last.front() == '-') return lost;
  const auto n = parse_u64(last);
  // Adding 1 to the largest value would wrap to 0 and look like a request to start over.
  if (!n || *n == UINT64_MAX) return lost;
  return ChunkIncomplete{*n + 1};
}

std::string rfc3339_utc(int64_t seconds) {
  int64_t days = seconds / 86'400;
  int64_t rest = seconds % 86'400;
  // Division rounds toward zero, so times before 1970 need a step back: −1 gives day 0 and rest
  // −1, corrected to day −1 and 86399, which is 1969-12-31T23:59:59Z.
  if (rest < 0) {
    rest += 86'400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  days += 719'468;
  // The shift above counts days from 0000-03-01, so counted years start in March and a leap day
  // falls at the end of one. An era is 400 years. 2030-01-31 is day 21945, shifted 741413, which
  // gives era 5 and day 10928 within it.
  const int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const int64_t doe = days - era * 146'097;
  // Takes out the leap days passed so far, then divides by plain years: (10928 − 7) / 365 is 29,
  // so `y` becomes 2029.
  const int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Counted from March, five months in a row last 153 days, which lets a division find the month:
  // day 336 of the year gives `mp` 10, then day 31 and month 1.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February were counted to the year that began the March before, so 2029 becomes
  // 2030 here.
  if (m <= 2) ++y;
  char out[64];
  std::snprintf(out, sizeof out, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(rest / 3'600),
                static_cast<long long>(rest % 3'600 / 60), static_cast<long long>(rest % 60));
  return out;
}

const std::vector<std::string>& youtube_upload_domains() {
  static const std::vector<std::string> domains{"googleapis.com"};
  return domains;
}

Json youtube_session_json(const PostRequest& request) {
  Json j = Json::object();
  j["snippet"]["title"] = std::string(trim_unicode_space(request.title));
  j["snippet"]["description"] = request.caption;
  j["snippet"]["tags"] = request.tags;
  j["snippet"]["categoryId"] = request.category_id.value_or("22");
  // A publish time overrides the chosen privacy: YouTube takes a schedule only for a video that is
  // private until then.
  j["status"]["privacyStatus"] = request.publish_at ? std::string("private") : request.privacy;
  j["status"]["selfDeclaredMadeForKids"] = request.made_for_kids;
  j["status"]["embeddable"] = true;
  if (request.publish_at) j["status"]["publishAt"] = rfc3339_utc(*request.publish_at);
  return j;
}

Result<std::string> create_youtube_session(RunningJob& running) {
  Job& job = running.job;
  SocialRequest r;
  r.method = "POST";
  r.url = upload_base(running.net) + "/youtube/v3/videos" +
          query({{"uploadType", "resumable"}, {"part", "snippet,status"}});
  r.headers = {"content-type: application/json; charset=UTF-8", "x-upload-content-length: " + std::to_string(job.size),
               "x-upload-content-type: " + video_mime_for_extension(job.file)};
  r.body = dump_json(youtube_session_json(job.request));
  // It makes a session at YouTube: sent again only when nothing was done.
  FEN_TRY(answer, send_youtube(running, r, Resend::only_when_nothing_done));
  if (answer.status < 200 || answer.status > 299) {
    return platform_http_error(Platform::youtube, answer.status, parse_json_body(answer.body));
  }
  const auto location = header_text(answer.headers, "location");
  if (!location || location->empty()) return AppError::of(ErrorKind::Platform, "YouTube didn't start the upload.");
  // Checked before it is stored or used, because later requests send the access token and the
  // video to this address. A refusal leaves the job's stored address as it was.
  FEN_TRY(link, check_upload_url(running.net.https_only, *location, youtube_upload_domains()));
  // Replaces the address of a session that is gone, so a later run asks the new one.
  set_session_text(job, "uri", link.text);
  job.sent = 0;
  running.update();
  return link.text;
}

Result<std::string> finish_youtube_upload(RunningJob& running, const Json& body) {
  const Json& id = member(body, "id");
  if (!body.is_object() || !id.is_string()) {
    return AppError::of(ErrorKind::Platform, "YouTube didn't say where the video is.");
  }
  set_session_text(running.job, "videoId", id.get<std::string>());
  running.job.sent = running.job.size;
  running.update();
  return id.get<std::string>();
}

Result<PostResult> upload_youtube(RunningJob& running) {
  Job& job = running.job;
  std::optional<std::string> video_id = session_text(job, "videoId");
  if (!video_id) {
    bool restarted = false;
    uint64_t offset = 0;
    std::string address;
    std::optional<Json> done_body;
    if (auto uri = session_text(job, "uri")) {
      address = *uri;
      // The offset comes from YouTube's answer and not from `job.sent`, which can lag behind what
      // arrived.
      FEN_TRY(status, query_status(running, address));
      if (auto* d = std::get_if<ChunkDone>(&status)) {
        done_body = d->body;
      } else if (auto* inc = std::get_if<ChunkIncomplete>(&status)) {
        offset = inc->next;
      } else if (std::holds_alternative<ChunkGone>(status)) {
        restarted = true;
        FEN_TRY(fresh, create_youtube_session(running));
        address = fresh;
      } else {
        return std::get<AppError>(status);
      }
    } else {
      FEN_TRY(fresh, create_youtube_session(running));
      address = fresh;
    }
    int without_progress = 0;
    while (!done_body) {
      // More bytes confirmed than the file has: the session and the job no longer agree.
      if (offset > job.size) return AppError::of(ErrorKind::Platform, kYoutubeLostTrack);
      running.progress(offset);
      if (auto r = running.stopped()) return *r;
      const uint64_t start = std::min(offset, job.size);
      // Compares what is left, so `start` plus a chunk can't run past the file. 20 MiB goes as
      // 0–8, 8–16 and 16–20 MiB.
      const uint64_t end = job.size - start > kYoutubeChunk ? start + kYoutubeChunk : job.size;
      SocialRequest r;
      r.method = "PUT";
      r.url = address;
      r.timeout = kChunkTimeLimit;
      r.headers = {content_range_header(start, end, job.size)};
      attach_upload_chunk(r, {job.file, start, end});
      FEN_TRY(answer, send_youtube(running, r));
      auto status =
          youtube_chunk_status(answer.status, header_text(answer.headers, "range"), parse_json_body(answer.body));
      if (auto* d = std::get_if<ChunkDone>(&status)) {
        done_body = d->body;
      } else if (auto* inc = std::get_if<ChunkIncomplete>(&status)) {
        // Unconfirmed bytes go again with the next chunk.
        without_progress = inc->next > offset ? 0 : without_progress + 1;
        // The count starts again with any new byte confirmed, so a slow upload goes on while five
        // fruitless answers in a row end it.
        if (without_progress >= kMostAnswersWithoutProgress) {
          return AppError::of(ErrorKind::Platform, kYoutubeLostTrack);
        }
        // Follows YouTube even when it confirms less than was sent: a chunk of 0–8 MiB confirmed
        // up to 5 MiB is followed by 5–13 MiB.
        offset = inc->next;
      } else if (std::holds_alternative<ChunkGone>(status)) {
        // A run replaces a lost session once, counting a replacement made after the status query,
        // so sessions that keep vanishing can't loop forever.
        if (restarted) return AppError::of(ErrorKind::Platform, "YouTube ended the upload. Try again.");
        restarted = true;
        FEN_TRY(fresh, create_youtube_session(running));
        address = fresh;
        offset = 0;
        without_progress = 0;
      } else {
        return std::get<AppError>(status);
      }
    }
    FEN_TRY(id, finish_youtube_upload(running, *done_body));
    video_id = id;
  }
  job.state = UploadState::processing;
  running.update();
  const std::string id = *video_id;
  FEN_CHECK(run_extra(running, "thumbDone", "The thumbnail didn't go up: ", job.request.thumbnail.has_value(),
                      [&] { return set_thumbnail(running, id); }));
  FEN_CHECK(run_extra(running, "playlistDone", "It isn't in the playlist: ",
                      job.request.playlist_id.has_value() && !job.request.playlist_id->empty(),
                      [&] { return add_to_playlist(running, id); }));
  return PostResult{id, youtube_web() + "/watch" + query({{"v", id}})};
}

}  // namespace fennlow::social
