/*
 * Posts a video as an Instagram Reel in stages, with the run's session as the memory between them.
 * A container is created, the file goes to the address that came back with it, the container is
 * polled until it is ready, and it is then published and its permalink fetched. The ids and flags
 * kept in the session let a later run with the same session skip what is done; a recorded media id
 * leads straight to the permalink.
 */
#include "social/uploads/networks/instagram_upload.h"

#include "social/errors.h"
#include "social/readers.h"
#include "social/uploads/networks/ranges.h"
#include "social/uploads/networks/reels_resumable.h"

namespace fennlow::social {

namespace {

constexpr Platform kInstagram = Platform::instagram;
constexpr int kMostStatusRequests = 120;

std::string graph(const UploadRun& run) { return run.net.origins.instagram_graph; }

// The reel is already posted when this runs, so a missing token, a refused id or a failed request
// is no error here: the outcome keeps the media id and has no url. Reporting a failure would
// invite a second post.
PostOutcome fetch_instagram_permalink(UploadRun& run, const std::string& media_id) {
  PostOutcome out{media_id, std::nullopt};
  auto token = run_token(run);
  const auto segment = checked_path_segment(media_id);
  if (!token.ok() || !segment) return out;
  SocialRequest r;
  r.url = graph(run) + "/" + *segment + query({{"fields", "permalink"}, {"access_token", token.value()}});
  auto answer = run_send(run, r);
  if (answer.ok() && success(answer.value())) {
    const Json body = parse_json_body(answer.value().body);
    if (const Json& link = member(body, "permalink"); link.is_string()) out.url = link.get<std::string>();
  }
  return out;
}

Status create_container(UploadRun& run, const std::string& user) {
  FEN_TRY(token, run_token(run));
  std::vector<std::pair<std::string, std::string>> form{
      {"media_type", "REELS"},
      {"upload_type", "resumable"},
      {"caption", run.request.caption},
      {"share_to_feed", run.request.share_to_feed == false ? "false" : "true"},
      {"access_token", token}};
  if (run.request.cover_ms) form.emplace_back("thumb_offset", std::to_string(*run.request.cover_ms));
  FEN_TRY(answer, run_send(run, form_request("POST", graph(run) + "/" + user + "/media", form)));
  if (!success(answer)) return answer_error(kInstagram, answer);
  FEN_TRY(target, resumable_target(run, parse_json_body(answer.body), "id", "uri", "/ig-api-upload/v23.0/",
                                   "Instagram didn't start the upload."));
  // The values are set only once the answer has passed its checks, so a failed start leaves no
  // half-made container behind. The offset starts at 0 because the new address has received
  // nothing yet.
  session_set(run, "container", target.id);
  session_set(run, "uri", target.address);
  session_set(run, "offset", 0);
  session_set(run, "createdAt", now_seconds());
  store_run(run);
  return ok_status();
}

}  // namespace

Result<PostOutcome> upload_instagram_reel(UploadRun& run) {
  const auto user_id = checked_path_segment(page_id_from_key(run.account));
  if (!user_id) return platform_error("That account isn't connected.");
  if (auto media = session_string(run, "mediaId")) return fetch_instagram_permalink(run, *media);
  if (auto refused = unfinished_publishing(run, kInstagram)) return *refused;
  if (!session_string(run, "container")) FEN_CHECK(create_container(run, *user_id));
  const std::string container = session_string(run, "container").value_or("");
  const auto container_segment = checked_path_segment(container);
  if (!container_segment) return platform_error("Instagram didn't start the upload.");
  if (!session_true(run, "uploaded")) {
    FEN_CHECK(send_resumable_chunks(session_string(run, "uri").value_or(""), run, kInstagram));
    // Marked after the last chunk, so a later run goes on to the status polling instead of sending
    // the file again.
    session_set(run, "uploaded", true);
    store_run(run);
  }
  set_processing(run);

  for (int i = 0;; ++i) {
    // Tested before the request: i runs from 0 to 119 for 120 requests, and the error comes after
    // the wait that follows the last one.
    if (i == kMostStatusRequests) {
      return platform_error("Instagram took too long to get the video ready. Try again later.");
    }
    FEN_TRY(token, run_token(run));
    SocialRequest r;
    r.url = graph(run) + "/" + *container_segment + query({{"fields", "status_code,status"}, {"access_token", token}});
    FEN_TRY(answer, run_send(run, r));
    if (!success(answer)) return answer_error(kInstagram, answer);
    const Json body = parse_json_body(answer.body);
    const Json& code = member(body, "status_code");
    // A missing or non-text code becomes empty text, matches no case below and leads to another
    // poll.
    const std::string status = code.is_string() ? code.get<std::string>() : "";
    if (status == "FINISHED") break;
    // A published container was posted by an earlier run whose answer was
    // lost; publishing it again would post the video twice.
    if (status == "PUBLISHED") return platform_error("Instagram may have posted it. Check there before you try again.");
    if (status == "ERROR" || status == "EXPIRED") {
      const Json& why = member(body, "status");
      return platform_error("Instagram couldn't use the video: " +
                            (why.is_string() ? why.get<std::string>() : std::string("it couldn't be processed")) + ".");
    }
    if (auto stop = wait_before_next_poll(run, status_poll_wait(i))) return *stop;
  }

  FEN_TRY(token, run_token(run));
  FEN_TRY(answer, send_publishing(run, kInstagram,
                                  form_request("POST", graph(run) + "/" + *user_id + "/media_publish",
                                               {{"creation_id", container}, {"access_token", token}})));
  if (!success(answer)) return answer_error(kInstagram, answer);
  const Json body = parse_json_body(answer.body);
  const Json& id = member(body, "id");
  if (!id.is_string()) return platform_error("Instagram didn't say where the post is.");
  // Stored before the permalink is fetched, so a run cut short from here on finds the id and
  // doesn't publish again.
  session_set(run, "mediaId", id.get<std::string>());
  store_run(run);
  return fetch_instagram_permalink(run, id.get<std::string>());
}

}  // namespace fennlow::social
