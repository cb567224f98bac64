/*
 * Keeps the job list and its file in step, starts and stops the tasks that run the jobs, and hands
 * out the turns to send. Reads and changes of the list go through with_upload_jobs, which loads it
 * on first use and writes it when its text has changed. Three locks divide the state: one for the
 * list, one for the running tasks' stop signals and one for the send slots. Control actions signal
 * a running task and edit the record themselves when there is none. The page is told after the
 * list lock is released.
 */
#include "social/uploads/upload_queue.h"

#include <algorithm>
#include <thread>

#include "core/atomic_write.h"
#include "core/damaged_file.h"
#include "core/file_io.h"
#include "social/uploads/upload_runner.h"

namespace fennlow::social {

namespace {

constexpr uint64_t kLongestUploadsFile = 256 * 1024 * 1024;
// How often a job waiting for its turn looks at its stop signal.
constexpr std::chrono::milliseconds kTurnPoll{100};

// Call with the list lock held. The list is set even when loading fails, so the file is read once;
// a missing file gives an empty list, and one that exists but can't be read or understood also
// marks the state as damaged.
std::vector<Job>& loaded_jobs(SocialNet& net) {
  auto& q = net.uploads;
  if (!q.jobs) {
    std::error_code ec;
    const bool exists = std::filesystem::exists(net.uploads_path, ec);
    auto bytes = read_file(net.uploads_path, kLongestUploadsFile);
    if (bytes.ok()) {
      auto jobs = load_upload_jobs(bytes.value());
      if (jobs.ok()) {
        q.jobs = std::move(jobs.value());
      } else {
        q.damaged = true;
      }
    } else if (exists) {
      q.damaged = true;
    }
    if (!q.jobs) q.jobs.emplace();
    // Written out again from the records instead of keeping the bytes read, so a file that differs
    // just in layout does not count as changed.
    q.saved = save_upload_jobs(*q.jobs);
  }
  return *q.jobs;
}

void save_jobs(SocialNet& net, std::string bytes) {
  auto& q = net.uploads;
  if (q.damaged) {
    // Kept for the user to recover by hand; the list in memory is written fresh.
    if (!move_damaged_aside(net.uploads_path).ok()) return;
    q.damaged = false;
  }
  // A failed write is tried again by the next change, whatever it changes.
  if (write_file_atomic(net.uploads_path, bytes).ok()) {
    q.saved = std::move(bytes);
    q.held.clear();
    q.written = std::chrono::steady_clock::now();
  } else {
    q.written = {};  // the next progress tries again at once
  }
}

void spawn(SocialNet& net, std::function<void()> task) {
  if (net.uploads.spawn) {
    net.uploads.spawn(std::move(task));
  } else {
    std::thread(std::move(task)).detach();
  }
}

void notify(const UploadNotifier& notifier, const Job& job) {
  if (notifier && *notifier) (*notifier)(upload_job_view(job));
}

}  // namespace

UploadNotifier upload_context(SocialNet& net) {
  // Copied, so the notifier does not depend on `net` staying alive, and an `emit` set later does
  // not reach notifiers already made.
  auto emit = net.uploads.emit;
  return std::make_shared<const std::function<void(const Json&)>>([emit](const Json& view) {
    if (!emit) return;
    try {
      emit("social-upload", view);
    } catch (...) {
      // A page that can't be told misses one update; the job goes on.
    }
  });
}

// The lock is held through load, change and write, and it is not recursive: a callback that calls
// this or another list function of the queue would deadlock.
void with_upload_jobs(SocialNet& net, const std::function<void(std::vector<Job>&)>& change, UploadSave save) {
  auto& q = net.uploads;
  std::lock_guard lock(q.lock);
  auto& jobs = loaded_jobs(net);
  change(jobs);
  std::string after = save_upload_jobs(jobs);
  if (after == q.saved || after == q.held) return;
  // With a gap of 1 s and the last write at 10.0, progress at 10.4 is held in memory and progress
  // at 11.1 is written. Other saves don't wait, and neither does a damaged file, which must be
  // moved aside first.
  if (save == UploadSave::progress && !q.damaged && std::chrono::steady_clock::now() - q.written < q.progress_gap) {
    q.held = std::move(after);
    return;
  }
  save_jobs(net, std::move(after));
}

// Answers a copy; a change to it counts once it is stored or updated.
std::optional<Job> find_upload_job(SocialNet& net, const std::string& id) {
  std::optional<Job> found;
  with_upload_jobs(net, [&](std::vector<Job>& jobs) {
    auto it = std::find_if(jobs.begin(), jobs.end(), [&](const Job& j) { return j.id == id; });
    if (it != jobs.end()) found = *it;
  });
  return found;
}

// Adds the job when its id is new, which update_upload_job does not do. It leaves `updated` alone
// and tells the page nothing.
void store_upload_job(SocialNet& net, const Job& job) {
  with_upload_jobs(net, [&](std::vector<Job>& jobs) {
    auto it = std::find_if(jobs.begin(), jobs.end(), [&](const Job& j) { return j.id == job.id; });
    if (it != jobs.end()) {
      *it = job;
    } else {
      jobs.push_back(job);
    }
  });
}

std::vector<Job> list_upload_jobs(SocialNet& net) {
  std::vector<Job> out;
  with_upload_jobs(net, [&](std::vector<Job>& jobs) { out = jobs; });
  return out;
}

void update_upload_job(SocialNet& net, Job& job, const UploadNotifier& notifier, UploadSave save) {
  job.updated = now_seconds();
  bool kept = false;
  with_upload_jobs(
      net,
      [&](std::vector<Job>& jobs) {
        auto it = std::find_if(jobs.begin(), jobs.end(), [&](const Job& j) { return j.id == job.id; });
        if (it == jobs.end()) return;  // forgotten or disconnected meanwhile
        *it = job;
        kept = true;
      },
      save);
  // Told after with_upload_jobs has let go of the lock, so the page's callback may look at the
  // list itself.
  if (kept) notify(notifier, job);
}

void start_upload_job(SocialNet& net, const std::string& id, const UploadNotifier& notifier) {
  auto signal = std::make_shared<StopSignal>();
  {
    std::lock_guard lock(net.running_lock);
    // Test and insert happen under one lock, so two starts of the same id give one task.
    if (net.running.count(id) != 0) return;
    net.running.emplace(id, signal);
  }
  // Counted before the task is handed over, so one that is still waiting for a thread is included.
  ++net.uploads.tasks;
  // Empty only for a state no shared pointer owns (a test's own).
  auto owner = net.weak_from_this().lock();
  // `owner` is not used in the body; capturing it keeps the state alive until the task is gone,
  // including the count taken down at its end.
  spawn(net, [&net, owner, id, signal, notifier] {
    run_upload_job(net, id, signal, notifier);
    --net.uploads.tasks;
  });
}

bool signal_upload(SocialNet& net, const std::string& id, uint8_t value) {
  std::lock_guard lock(net.running_lock);
  auto it = net.running.find(id);
  if (it == net.running.end()) return false;
  it->second->write(value);
  return true;
}

bool upload_running(SocialNet& net, const std::string& id) {
  std::lock_guard lock(net.running_lock);
  return net.running.count(id) != 0;
}

// An unknown id or an action that does not fit the job's state is answered as done; just an
// unknown action is an error. For pause and cancel, signals 1 and 2, a running task is signalled
// and this call leaves the record alone.
Status control_upload(SocialNet& net, const std::string& id, std::string_view action, const UploadNotifier& notifier) {
  if (action == "pause") {
    if (signal_upload(net, id, 1)) return ok_status();
    // A queued job without a task pauses at once instead of starting later.
    auto job = find_upload_job(net, id);
    if (job && job->state == UploadState::queued) {
      job->state = UploadState::paused;
      update_upload_job(net, *job, notifier);
    }
    return ok_status();
  }
  if (action == "resume") {
    auto job = find_upload_job(net, id);
    if (!job || (job->state != UploadState::paused && job->state != UploadState::failed)) return ok_status();
    job->state = UploadState::queued;
    job->error.reset();
    // Stored as queued before the start, since the task is given the id and not this copy.
    store_upload_job(net, *job);
    notify(notifier, *job);
    start_upload_job(net, id, notifier);
    return ok_status();
  }
  if (action == "cancel") {
    if (signal_upload(net, id, 2)) return ok_status();
    auto job = find_upload_job(net, id);
    // Without a task, a paused job becomes cancelled, while a failed or done one keeps its state.
    if (job && !is_final(job->state)) {
      job->state = UploadState::cancelled;
      update_upload_job(net, *job, notifier);
    }
    return ok_status();
  }
  if (action == "forget") {
    // A running job stays in the list; it has to stop before it can be forgotten.
    if (upload_running(net, id)) return ok_status();
    with_upload_jobs(net,
                     [&](std::vector<Job>& jobs) { std::erase_if(jobs, [&](const Job& j) { return j.id == id; }); });
    return ok_status();
  }
  return AppError::invalid("Unknown action.");
}

void forget_account_uploads(SocialNet& net, const std::vector<std::string>& keys) {
  const auto of_keys = [&](const Job& j) { return std::find(keys.begin(), keys.end(), j.account) != keys.end(); };
  for (const auto& job : list_upload_jobs(net)) {
    if (of_keys(job)) signal_upload(net, job.id, 2);
  }
  std::vector<Job> removed;
  with_upload_jobs(net, [&](std::vector<Job>& jobs) {
    for (const auto& j : jobs) {
      // Copied under the same lock as the erase, so the jobs reported below are exactly those
      // removed.
      if (of_keys(j)) removed.push_back(j);
    }
    std::erase_if(jobs, of_keys);
  });
  // A task finds its job gone and reports nothing more, so the page learns
  // here that each unfinished job ended.
  const auto notifier = upload_context(net);
  for (auto& job : removed) {
    if (is_final(job.state)) continue;
    job.state = UploadState::cancelled;
    job.updated = now_seconds();
    notify(notifier, job);
  }
}

void resume_uploads(SocialNet& net) {
  const auto notifier = upload_context(net);
  for (const auto& job : list_upload_jobs(net)) {
    // Paused jobs wait for the user's resume, and a job whose task is already running is not
    // started twice.
    if (is_unfinished(job.state)) start_upload_job(net, job.id, notifier);
  }
}

Result<SendSlot> SendSlot::take(SocialNet& net, const Job& job, const StopSignal& signal) {
  auto& q = net.uploads;
  std::unique_lock lock(q.slots_lock);
  // Unique per call, so it both breaks ties and identifies this caller's entry when it is taken
  // out.
  const uint64_t order = q.next_order++;
  q.waiting.push_back({job.created, order, job.id});
  const auto mine = [&](const UploadQueueState::Waiter& w) { return w.order == order; };
  for (;;) {
    // Jobs made earlier go first; among equals, the one that asked first.
    size_t ahead = 0;
    for (const auto& w : q.waiting) {
      if (w.created < job.created || (w.created == job.created && w.order < order)) ++ahead;
    }
    // Each earlier waiter claims one free slot. With 2 sending and nobody ahead, 2 is below 3 and
    // this job goes; with one ahead it waits, whichever of them woke first.
    if (q.sending + ahead < kSendingAtOnce) {
      std::erase_if(q.waiting, mine);
      ++q.sending;
      q.slots_changed.notify_all();
      return SendSlot(&net);
    }
    std::optional<AppError> stop = read_stop_signal(signal);
    if (!stop && signal.fired()->is_cancelled()) stop = AppError::cancelled();
    if (stop) {
      // An entry left behind would count as ahead of later jobs and hold them back for good.
      std::erase_if(q.waiting, mine);
      q.slots_changed.notify_all();
      return *stop;
    }
    // Gives up the lock while it waits. signal_upload does not wake this condition, so the time
    // limit is what gets a pause or cancel noticed.
    q.slots_changed.wait_for(lock, kTurnPoll);
  }
}

SendSlot::~SendSlot() {
  if (net_ == nullptr) return;
  std::lock_guard lock(net_->uploads.slots_lock);
  --net_->uploads.sending;
  // Wakes all waiters, as a single one woken might not be the next in turn.
  net_->uploads.slots_changed.notify_all();
}

}  // namespace fennlow::social
