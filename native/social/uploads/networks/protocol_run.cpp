/*
 * Gives the network protocols their shared steps: keeping the resume record, reporting changes,
 * streaming parts of the file, sending requests and guarding the one that publishes. The record is
 * a JSON object in the run; the typed readers treat a missing or mistyped member as absent, so a
 * damaged record leads to a default and not to an exception. Setting a member changes memory
 * alone, and `store_run` or `report_progress` must follow for the change to leave the run.
 * Publishing leans on that order, with its mark stored before the request goes out.
 */
#include "social/uploads/networks/protocol_run.h"

#include <algorithm>

#include "social/accounts/tokens.h"
#include "social/errors.h"

namespace fennlow::social {

namespace {
constexpr const char* kPublishing = "publishing";
}

void store_run(UploadRun& run) {
  if (run.on_change) run.on_change(run);
}

// The clamp keeps `sent` from passing the file size when a caller confirms more. Callers that also
// move a resume position set it first, so that both go out in the same report.
void report_progress(UploadRun& run, uint64_t confirmed) {
  run.sent = std::min(confirmed, run.size);
  if (run.on_progress) {
    run.on_progress(run);
  } else {
    store_run(run);
  }
}

void set_processing(UploadRun& run) {
  run.processing = true;
  store_run(run);
}

// A resumed run starts with the job's earlier notes, so the same text is skipped and not shown
// twice. Nothing is stored here; the note travels with the next store or the final copy into the
// job.
void add_run_note(UploadRun& run, const std::string& note) {
  for (const auto& n : run.notes) {
    if (n == note) return;
  }
  run.notes.push_back(note);
}

// Request 0 gives 3 seconds and request 13 gives 3 + 26 = 29; from request 14 on, 2 * i is over
// 27, so the wait stays at 30.
std::chrono::seconds status_poll_wait(int i) { return std::chrono::seconds(3 + std::min(2 * i, 27)); }

std::optional<AppError> wait_before_next_poll(UploadRun& run, std::chrono::seconds delay) {
  return run.net.upload_wait(delay, run.signal);
}

std::optional<std::string> session_string(const UploadRun& run, const char* key) {
  if (!run.session.is_object()) return std::nullopt;
  auto it = run.session.find(key);
  if (it == run.session.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool session_true(const UploadRun& run, const char* key) {
  if (!run.session.is_object()) return false;
  auto it = run.session.find(key);
  return it != run.session.end() && it->is_boolean() && it->get<bool>();
}

// A count may be held as signed or unsigned: a literal 0 set by a protocol is signed, while a
// `uint64_t` is unsigned. Both are accepted, and a negative number reads as absent instead of
// wrapping to a huge count.
std::optional<uint64_t> session_count(const UploadRun& run, const char* key) {
  if (!run.session.is_object()) return std::nullopt;
  auto it = run.session.find(key);
  if (it == run.session.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
  return std::nullopt;
}

std::optional<int64_t> session_int(const UploadRun& run, const char* key) {
  if (!run.session.is_object()) return std::nullopt;
  auto it = run.session.find(key);
  if (it == run.session.end() || !it->is_number_integer()) return std::nullopt;
  // The integer test also accepts unsigned values, and one above INT64_MAX would turn negative in
  // the conversion below.
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return it->get<int64_t>();
}

void session_set(UploadRun& run, const char* key, Json value) {
  // A record of another type is replaced by an empty object, which drops whatever it held, because
  // members can be set by key on an object but not on an array or a string.
  if (!run.session.is_object()) run.session = Json::object();
  run.session[key] = std::move(value);
}

// Needs start <= end, since the length is an unsigned difference. A file that has grown passes the
// check, because the range asked for is still there; the contents are read later, when the body is
// sent.
Result<std::shared_ptr<const StreamedBody>> file_body(const UploadRun& run, uint64_t start, uint64_t end) {
  std::error_code ec;
  const auto length = std::filesystem::file_size(run.file, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return AppError::of(ErrorKind::NotFound, "That file is missing.");
    return io_error_value(ec);
  }
  if (length < end) return AppError::io("unexpected end of file");
  return std::shared_ptr<const StreamedBody>(
      std::make_shared<StreamedBody>(file_range_body(run.file, start, end - start)));
}

void attach_body(SocialRequest& request, std::shared_ptr<const StreamedBody> body) {
  request.body_size = body->size();
  // The closure shares ownership of the body, so the pieces outlive the caller's pointer. Each
  // call builds a new reader, which lets a retry begin at the first byte again. The size is taken
  // above, before the pointer is moved away.
  request.body_source = [body = std::move(body)] { return body_reader(body); };
}

Result<std::string> run_token(UploadRun& run) { return fresh_access_token(run.net, run.account); }

Result<Answer> run_send(UploadRun& run, const SocialRequest& request, Resend resend) {
  return send_social_with_retry(run.net, request, run.signal, resend);
}

bool success(const Answer& a) { return a.status >= 200 && a.status <= 299; }

AppError answer_error(Platform platform, const Answer& a) {
  return platform_http_error(platform, a.status, parse_json_body(a.body));
}

Status mark_publishing(UploadRun& run, Platform platform) {
  // The old mark is looked for before the new one is set; the other way round, every first attempt
  // would look like an unfinished one.
  if (auto refused = unfinished_publishing(run, platform)) return *refused;
  session_set(run, kPublishing, true);
  store_run(run);
  return ok_status();
}

std::optional<AppError> unfinished_publishing(const UploadRun& run, Platform platform) {
  if (!session_true(run, kPublishing)) return std::nullopt;
  return platform_error(std::string(display_name(platform)) + " may have posted it. Check there before you try again.");
}

// An error from the send returns before the mark can be erased. A successful answer keeps the mark
// as well, so the caller has to record the post's id for later runs to recognise the finished
// post.
Result<Answer> send_publishing(UploadRun& run, Platform platform, const SocialRequest& request) {
  FEN_CHECK(mark_publishing(run, platform));
  FEN_TRY(answer, run_send(run, request, Resend::only_when_nothing_done));
  // For example, 400 or 403 removes the mark, while 200, 408, 429 and 503 leave it in place.
  const bool refused = answer.status >= 400 && answer.status <= 499 && answer.status != 408 && answer.status != 429;
  if (refused) {
    run.session.erase(kPublishing);
    store_run(run);
  }
  return answer;
}

SocialRequest form_request(std::string method, std::string url,
                           const std::vector<std::pair<std::string, std::string>>& form,
                           std::chrono::milliseconds timeout) {
  SocialRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers.push_back("content-type: application/x-www-form-urlencoded");
  r.body = net::form_urlencode(form);
  r.timeout = timeout;
  return r;
}

SocialRequest json_request(std::string method, std::string url, const Json& body, const std::string& token,
                           std::chrono::milliseconds timeout) {
  SocialRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers.push_back(bearer(token));
  r.headers.push_back("content-type: application/json; charset=UTF-8");
  r.body = dump_json(body);
  r.timeout = timeout;
  return r;
}

}  // namespace fennlow::social
