#pragma once
// What a network's upload protocol works on: the job's file, options and
// resume record, the social state, the stop signal, and one hook through
// which every change is stored and shown. The runner fills it from the job
// and copies the changes back; tests fill it directly.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "social/retry.h"
#include "social/social_net.h"
#include "social/uploads/networks/multipart.h"
#include "social/uploads/upload_jobs.h"

namespace fennlow::social {

struct PostOutcome {
  std::string post_id;
  std::optional<std::string> url;
};

struct UploadRun {
  SocialNet& net;
  const StopSignal* signal = nullptr;
  std::string account;
  std::filesystem::path file;
  uint64_t size = 0;
  PostRequest request;
  Json session = Json::object();
  uint64_t sent = 0;
  bool processing = false;
  std::vector<std::string> notes;
  // Stores the job with the changes above and tells the page.
  std::function<void(const UploadRun&)> on_change;
  // The same for a chunk's progress and the resume record beside it; the
  // runner writes these at most once a second (see `progress_gap`), as a
  // network takes a chunk sent again after a crash. `on_change` when unset.
  std::function<void(const UploadRun&)> on_progress;
  // The upload address check; answers the address in normal form.
  std::function<Result<std::string>(const std::string& url, const std::vector<std::string>& suffixes)> check_url;
};

// Publishes the run's state.
void store_run(UploadRun& run);
// `sent` = min(confirmed, size), then stored as progress (`on_progress`).
void report_progress(UploadRun& run, uint64_t confirmed);
void set_processing(UploadRun& run);
void add_run_note(UploadRun& run, const std::string& note);

// The wait after status request `i` (counted from 0) of TikTok, Instagram,
// Facebook Reels and LinkedIn: 3, 5, 7 … 29 seconds, then 30.
std::chrono::seconds status_poll_wait(int i);
// Waits through `SocialNet::upload_wait`; the stop reason when the user
// paused or cancelled meanwhile.
std::optional<AppError> wait_before_next_poll(UploadRun& run, std::chrono::seconds delay);

// The resume record: a member of another type reads as absent.
std::optional<std::string> session_string(const UploadRun& run, const char* key);
bool session_true(const UploadRun& run, const char* key);
std::optional<uint64_t> session_count(const UploadRun& run, const char* key);
std::optional<int64_t> session_int(const UploadRun& run, const char* key);
void session_set(UploadRun& run, const char* key, Json value);

// The body of bytes [start, end) of the job's file, streamed while it is sent.
// The file is checked first, so a file that is gone or has become shorter
// fails as itself ("That file is missing.", "unexpected end of file") and
// not as a failed request.
Result<std::shared_ptr<const StreamedBody>> file_body(const UploadRun& run, uint64_t start, uint64_t end);

// Makes the request send the body, read anew by every try.
void attach_body(SocialRequest& request, std::shared_ptr<const StreamedBody> body);

Result<std::string> run_token(UploadRun& run);
// One request through the retry layer, raced against the job's stop signal.
Result<Answer> run_send(UploadRun& run, const SocialRequest& request, Resend resend = Resend::usual);
bool success(const Answer& a);
// `platform_http_error` of an answer outside 200–299.
AppError answer_error(Platform platform, const Answer& a);

// A request that posts (publishes) goes once: the record is marked before it
// is sent, so a run that finds the mark without the post's id never sends it
// again and fails with "{Network} may have posted it. …".
Status mark_publishing(UploadRun& run, Platform platform);
std::optional<AppError> unfinished_publishing(const UploadRun& run, Platform platform);
// Marks the record and sends the request that posts. A network that refused
// the post outright (a 4xx other than 408 and 429) posted nothing, so the
// mark goes again and Try again may post; no answer, a cut answer or a 5xx
// keep it.
Result<Answer> send_publishing(UploadRun& run, Platform platform, const SocialRequest& request);

// The form body with its content type.
SocialRequest form_request(std::string method, std::string url,
                           const std::vector<std::pair<std::string, std::string>>& form,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30));
SocialRequest json_request(std::string method, std::string url, const Json& body, const std::string& token,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30));

inline constexpr std::chrono::milliseconds kChunkTimeout{300'000};

}  // namespace fennlow::social
