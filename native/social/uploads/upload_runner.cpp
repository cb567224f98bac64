/*
 * Carries one upload job from its stored record to a final or paused state. `run_upload_job` works
 * on its own copy of the job and hands it, wrapped in a `RunningJob`, to `send_job`, which does
 * the waiting and calls the network's protocol. Stops and failures both travel back as an
 * `AppError`, and only its kind decides between cancelled, paused and failed. Other threads see
 * the copy only through `update`, so a state change that isn't followed by it stays invisible. The
 * task's entry in `net.running` goes last, after the outcome is stored.
 */
#include "social/uploads/upload_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/unique_fd.h"
#include "social/posts/posts_cache.h"
#include "social/uploads/networks/network_protocols.h"
#include "social/uploads/networks/transport.h"
#include "social/uploads/networks/youtube_upload.h"

namespace fennlow::social {

namespace {

// Longest single sleep, in seconds, before the clock is read again, so a changed system clock is
// noticed within a minute. With 150 seconds left the waits are 60, 60 and 30.
constexpr int64_t kLongestScheduleSleep = 60;

bool schedules_itself(const std::string& platform) { return platform == "youtube" || platform == "facebook"; }

// The signal's value is read first because it tells a pause from a cancel; a signal that fired
// without a value counts as a cancel.
std::optional<AppError> stop_reason(const StopSignal& signal) {
  if (auto r = read_stop_signal(signal)) return r;
  if (signal.fired()->is_cancelled()) return AppError::cancelled();  // the writer is gone
  return std::nullopt;
}

Result<PostResult> send_job(RunningJob& running) {
  Job& job = running.job;
  // Schedule: networks without one of their own get the video at that time.
  if (job.request.publish_at && *job.request.publish_at > now_seconds() && !schedules_itself(job.platform)) {
    job.state = UploadState::waiting;
    running.update();
    while (now_seconds() < *job.request.publish_at) {
      // The clock can reach the publish time between the loop's test and this line; the lower
      // bound turns a zero or negative rest into one second.
      const int64_t left = std::clamp<int64_t>(*job.request.publish_at - now_seconds(), 1, kLongestScheduleSleep);
      if (auto r = sleep_unless_stopped(std::chrono::seconds(left), running.signal())) return *r;
    }
  }
  if (auto r = running.stopped()) return *r;
  // Its turn among the jobs that send; it stays "queued" (or "waiting") meanwhile.
  FEN_TRY(slot, SendSlot::take(running.net, job, running.stop));
  // Kept in `running` rather than in this function, so that `update` can give the turn back while
  // the protocol is still at work.
  running.slot.emplace(std::move(slot));
  // The file again: a schedule or a turn may have taken long.
  FEN_CHECK(check_upload_file(running.net, job));
  job.state = UploadState::uploading;
  running.update();
  const auto platform = platform_from_name(job.platform);
  auto protocol = platform ? upload_protocol(*platform) : std::nullopt;
  // A name that matches no platform is shown as it is stored, since it has no display name.
  if (!protocol) return AppError::of(ErrorKind::NotSetUp, platform ? display_name(*platform) : job.platform);
  return (*protocol)(running);
}

}  // namespace

std::optional<AppError> RunningJob::stopped() const { return stop_reason(stop); }

void RunningJob::update(UploadSave save) {
  update_upload_job(net, job, notifier, save);
  // Comes after the state is stored. Resetting an empty slot does nothing, so repeated updates
  // while processing are harmless.
  if (job.state == UploadState::processing) slot.reset();
}

void RunningJob::progress(uint64_t confirmed) { report_upload_progress(net, job, confirmed, notifier); }

std::optional<UploadProtocol> upload_protocol(Platform platform) {
  switch (platform) {
    case Platform::youtube: return UploadProtocol(upload_youtube);
    case Platform::tiktok:
    case Platform::instagram:
    case Platform::facebook:
    case Platform::x:
    case Platform::linkedin:
      // The platform is captured by value because the returned function outlives this call.
      return UploadProtocol([platform](RunningJob& job) { return upload_network_job(job, platform); });
  }
  return std::nullopt;
}

Status check_upload_file(SocialNet& net, const Job& job) {
  const AppError changed = AppError::of(ErrorKind::Platform, kVideoChanged);
  // The checks look at the opened file itself, so a name swapped between a
  // check and the open can't slip another file in.
  UniqueFd fd(::open(job.file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return changed;
  struct stat st {};
  // Without blocking, even a named pipe opens at once, so the file type has to be checked here.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return changed;
  // A time before 1970 counts as 0 instead of wrapping to a huge unsigned number.
  const uint64_t modified = st.st_mtim.tv_sec < 0 ? 0 : static_cast<uint64_t>(st.st_mtim.tv_sec);
  if (modified != job.modified || static_cast<uint64_t>(st.st_size) != job.size) return changed;
  if (names_private_file(net, fd.get())) return changed;
  return ok_status();
}

void run_upload_job(SocialNet& net, const std::string& id, std::shared_ptr<StopSignal> signal,
                    UploadNotifier notifier) {
  auto found = find_upload_job(net, id);
  // A job that is gone or already final skips the work but still reaches the cleanup below.
  if (found && !is_final(found->state)) {
    Job job = std::move(*found);
    RunningJob running{net, job, *signal, notifier};
    Result<PostResult> outcome = AppError::cancelled();
    if (auto bad = check_upload_file(net, job); !bad.ok()) {
      outcome = bad.error();
    } else {
      job.error.reset();
      outcome = send_job(running);
      // Frees the turn before the posts cache is written, so the next job needn't wait for that.
      running.slot.reset();
    }
    if (outcome.ok()) {
      job.state = UploadState::done;
      job.error.reset();
      job.sent = job.size;
      record_uploaded_post(net, job, outcome.value());
      job.result = outcome.value();
    } else if (outcome.error().kind == ErrorKind::Cancelled) {
      job.state = UploadState::cancelled;
    } else if (outcome.error().kind == ErrorKind::Paused) {
      job.state = UploadState::paused;
    } else {
      job.state = UploadState::failed;
      job.error = user_message(outcome.error());
    }
    running.update();
  }
  {
    std::lock_guard lock(net.running_lock);
    auto it = net.running.find(id);
    // Comparing the signal makes sure the task removes only its own entry, not that of a later
    // task with the same id.
    if (it != net.running.end() && it->second == signal) net.running.erase(it);
  }
  // A "resume" that came while this task was ending found it still running
  // and could not start it: start it now.
  if (auto after = find_upload_job(net, id); after && after->state == UploadState::queued) {
    start_upload_job(net, id, notifier);
  }
}

void record_uploaded_post(SocialNet& net, const Job& job, const PostResult& result) {
  auto account = find_social_account(net, job.account);
  if (!account.ok()) return;  // disconnected meanwhile: the job is done all the same
  FetchedPost post;
  post.remote_id = result.post_id;
  post.title = job.request.title.empty() ? first_code_points(job.request.caption, 120) : job.request.title;
  post.url = result.url;
  const int64_t now = now_seconds();
  post.published_at = job.request.publish_at.value_or(now);
  const std::string key = account->platform + ":" + result.post_id;
  change_posts_cache(net, [&](PostCache& cache) {
    // An upload is no reading of the account: its refresh time stays.
    const auto before = cache.refreshed.find(account->key);
    // Copied out before the merge, which may change the map that `before` points into.
    const std::optional<int64_t> refreshed =
        before == cache.refreshed.end() ? std::nullopt : std::optional<int64_t>(before->second);
    merge_post_numbers(cache, *account, {post}, now);
    if (refreshed) {
      cache.refreshed[account->key] = *refreshed;
    } else {
      cache.refreshed.erase(account->key);
    }
    auto mine = std::find_if(cache.posts.begin(), cache.posts.end(), [&](const Post& p) { return p.key == key; });
    if (mine != cache.posts.end()) mine->from_fennlow = true;
  });
}

}  // namespace fennlow::social
