/*
 * Turns the page's upload commands into queue work. Publishing runs in two passes over the
 * targets: the first checks a target and builds its job in memory, the second stores the jobs,
 * collects their views and starts them, so a refusal in the first pass returns with the queue
 * untouched. Listing and control hand the shared SocialNet state on to the queue, which does its
 * own locking.
 */
#include "social/uploads/upload_commands.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/random.h"
#include "core/app_state.h"
#include "social/errors.h"
#include "social/uploads/publish_checks.h"
#include "social/uploads/upload_queue.h"
#include "social/uploads/upload_runner.h"

namespace fennlow::social {

namespace {

SocialNet& social_state(Call& call) { return call.state<SocialNet>("social"); }

// A video to post: a regular file with something in it.
Result<uint64_t> video_size(const std::filesystem::path& path) {
  struct stat st {};
  // lstat does not follow a link in the last part of the path, so a symbolic link fails the
  // regular-file test below and is answered as not found.
  if (::lstat(path.c_str(), &st) != 0) return io_error_from_errno(errno);
  if (!S_ISREG(st.st_mode) || st.st_size <= 0) return AppError::not_found();
  return static_cast<uint64_t>(st.st_size);
}

// A target as an object, or as an array of its members in order.
std::optional<Target> read_target(const Json& j) {
  if (!j.is_array()) return target_from_json(j);
  Json as_object = Json::object();
  const char* keys[] = {"account", "request", "file"};
  // Must come before the loop, as a fourth member would read past the end of `keys`. A shorter
  // array leaves the later members out: one with two members has no "file", so the command's own
  // file is used.
  if (j.size() > 3) return std::nullopt;
  for (size_t i = 0; i < j.size(); ++i) as_object[keys[i]] = j[i];
  return target_from_json(as_object);
}

Result<Json> social_publish_command(Call& call) {
  const std::string file = call.args.text("file");
  const Json list = call.args.any("targets");
  if (!list.is_array()) call.args.fail("targets", describe_mismatch(list, "a sequence"));
  std::vector<Target> targets;
  for (const auto& item : list) {
    auto t = read_target(item);
    if (!t) call.args.fail("targets", "invalid value: expected a publish target");
    targets.push_back(std::move(*t));
  }
  return publish_uploads(social_state(call), call.state<AppState>("state").scope, file, targets);
}

Result<Json> social_uploads_command(Call& call) { return uploads_json(social_state(call)); }

Result<Json> social_upload_control_command(Call& call) {
  auto& net = social_state(call);
  FEN_CHECK(control_upload(net, call.args.text("id"), call.args.text("action"), upload_context(net)));
  return Json(nullptr);
}

}  // namespace

Result<Json> publish_uploads(SocialNet& net, const PathScope& scope, const std::string& file,
                             const std::vector<Target>& targets) {
  if (targets.empty() || targets.size() > kMostTargets) return AppError::invalid("Choose where to post it.");
  // Every check first: a refusal anywhere makes no job at all.
  std::vector<Job> jobs;
  for (const auto& target : targets) {
    // A target's own file wins over the shared one, and whichever is chosen goes through the scope
    // check before anything touches it.
    FEN_TRY(path, scope.check_read_path(target.file.value_or(file)));
    Job job;
    job.request = target.request;
    if (job.request.thumbnail) {
      FEN_TRY(thumb, scope.check_read_path(*job.request.thumbnail));
      job.request.thumbnail = thumb.string();
    }
    FEN_TRY(size, video_size(path));
    // One clock reading serves both the scheduling check and the job's created and updated times.
    const int64_t now = now_seconds();
    FEN_TRY(account, find_social_account(net, target.account));
    const auto platform = platform_from_name(account.platform);
    if (!platform) return not_connected();
    if (account.needs_reconnect) return reconnect(*platform);
    if (auto refusal = check_post_request(*platform, job.request, size, now)) return *refusal;
    if (!upload_protocol(*platform)) return AppError::of(ErrorKind::NotSetUp, display_name(*platform));
    job.id = uuid_v4_text();
    job.account = account.key;
    job.platform = account.platform;
    job.file = path.string();
    job.size = size;
    job.modified = file_modified_seconds(path);
    job.created = job.updated = now;
    jobs.push_back(std::move(job));
  }
  const auto notifier = upload_context(net);
  Json views = Json::array();
  for (const auto& job : jobs) {
    // The job must be in the list before it starts, because start_upload_job passes on just its
    // id. The view comes from the local copy, so the answer shows it as queued with nothing sent
    // even if its task has already moved on.
    store_upload_job(net, job);
    views.push_back(upload_job_view(job));
    start_upload_job(net, job.id, notifier);
  }
  return views;
}

Json uploads_json(SocialNet& net) {
  // This is a copy, so sorting it leaves the queue's own order, and that of the file, as it was.
  auto jobs = list_upload_jobs(net);
  std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.created > b.created; });
  Json views = Json::array();
  for (const auto& job : jobs) views.push_back(upload_job_view(job));
  return views;
}

void register_upload_commands(Dispatcher& d) {
  d.add("social_publish", answer<social_publish_command>);
  d.add("social_uploads", answer<social_uploads_command>);
  d.add("social_upload_control", answer<social_upload_control_command>);
}

}  // namespace fennlow::social
